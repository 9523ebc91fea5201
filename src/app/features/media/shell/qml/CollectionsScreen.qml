import QtQuick
import Larkspen
import Larkspen.Theme
import Larkspen.MediaAlbums
import Larkspen.Media.Gallery

// The Collections section: the Favourites tile, the album list with "See all", and
// the media folders of every class. The Folders card shows while its list loads and
// with at least one folder; it is left out when the list is empty or failed.
Flickable {
    id: root
    objectName: "collections-screen"
    property var folders: null
    property var client: null
    property string cacheScope
    property real bottomInset: 0
    readonly property bool foldersShown: !!folders && (folders.isLoading || (!folders.failed && folders.folders.length > 0))
    signal pushed(string location, var extra)
    signal folderRequested(var args)

    contentHeight: cards.height + bottomInset + 16
    clip: true
    boundsBehavior: Flickable.StopAtBounds

    Column {
        id: cards
        width: root.width
        spacing: 16

        AppCard {
            objectName: "collections-favourites"
            width: parent.width
            Column {
                width: parent.width
                spacing: 12
                SectionHeader {
                    width: parent.width
                    title: "Favourites"
                }
                CollectionTile {
                    objectName: "collections-favourites-tile"
                    coverIcon: "favorite"
                    title: "Favourites"
                    onTapped: root.pushed("/media/favourites", undefined)
                }
            }
        }

        AppCard {
            objectName: "collections-albums"
            width: parent.width
            Column {
                width: parent.width
                spacing: 12
                SectionHeader {
                    width: parent.width
                    title: "Albums"
                    action: Component {
                        AppTextButton {
                            objectName: "collections-albums-all"
                            label: "See all"
                            onTapped: root.pushed("/media/albums", undefined)
                        }
                    }
                }
                AlbumsList {
                    width: parent.width
                }
            }
        }

        AppCard {
            objectName: "collections-folders"
            visible: root.foldersShown
            width: parent.width
            Column {
                width: parent.width
                spacing: 12
                SectionHeader {
                    width: parent.width
                    title: "Folders"
                }
                MediaFoldersRow {
                    width: parent.width
                    folders: root.folders
                    client: root.client
                    cacheScope: root.cacheScope
                    onOpenFolder: args => root.folderRequested(args)
                }
            }
        }
    }
}

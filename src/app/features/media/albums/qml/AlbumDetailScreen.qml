import QtQuick
import QtQuick.Controls
import Larkspen
import Larkspen.Media
import Larkspen.Theme

// One album: its items in a grid; the owner can add photos, share, rename, delete and
// remove items. Every member who is not a guest can toggle the hearts.
Item {
    id: page
    objectName: "album-detail-screen"

    property var route: null
    property var router: LarkspenApp.router
    readonly property var args: route && route.extra ? route.extra : null
    // The album shown (replaced after a rename) and whether the user owns it.
    property var album: args && args.album ? args.album : ({ "id": "", "name": "" })
    readonly property bool owned: !!args && args.owned === true
    readonly property var albums: LarkspenApp.albums
    readonly property var items: album.id !== "" ? albums.items(album.id) : null
    readonly property string mode: !items || items.isLoading ? "loading" : items.hasError ? "error"
                                   : items.items.length === 0 ? "empty" : "data"
    readonly property bool guest: LarkspenApp.media.isGuest
    property int deleteRequest: 0

    function openAdd() { return AlbumDialogs.showAddPhotos(page, page.album) }
    function openShare() { return AlbumDialogs.showShare(page, page.album) }
    function openRename() {
        const modal = AlbumDialogs.showRename(page, page.album)
        modal.finished.connect(function (result) {
            if (result)
                page.album = result
        })
        return modal
    }
    function openDelete() {
        const modal = AlbumDialogs.showDelete(page, page.album)
        modal.finished.connect(function (result) {
            if (result === true)
                page.deleteRequest = page.albums.remove(page.album.id, page)
        })
        return modal
    }
    function openItem(fileId) {
        const video = page.albums.open(page.album.id, fileId)
        if (page.router)
            page.router.push(video ? page.router.mediaVideoPath(fileId) : page.router.mediaViewerPath(fileId))
    }

    Connections {
        target: page.albums
        function onFinished(request, ok, value) {
            if (request === page.deleteRequest && ok && page.router)
                page.router.pop()
        }
    }
    MediaImageTargetSource {
        id: target
        library: LarkspenApp.media
    }

    Rectangle {
        anchors.fill: parent
        color: Theme.colors.background
    }

    AlbumTopBar {
        id: bar
        width: parent.width
        title: page.album.name
        router: page.router
        actions: [
            AppIconButton {
                objectName: "album-add-action"
                visible: page.owned
                icon: "add_photo_alternate"
                tooltip: "Add photos"
                onTapped: page.openAdd()
            },
            AppIconButton {
                objectName: "album-share-action"
                visible: page.owned
                icon: "share"
                tooltip: "Share"
                onTapped: page.openShare()
            },
            AppIconButton {
                objectName: "album-rename-action"
                visible: page.owned
                icon: "edit"
                tooltip: "Rename"
                onTapped: page.openRename()
            },
            AppIconButton {
                objectName: "album-delete-action"
                visible: page.owned
                icon: "delete"
                tooltip: "Delete"
                onTapped: page.openDelete()
            }
        ]
    }

    Item {
        id: content
        anchors.top: bar.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 16

        Skeleton {
            objectName: "album-skeleton"
            visible: page.mode === "loading"
            width: parent.width
            shape: "grid"
            count: 6
        }
        EmptyState {
            objectName: "album-error"
            visible: page.mode === "error"
            anchors.centerIn: parent
            width: parent.width
            icon: "cloud_off"
            title: "Could not load this album"
            action: Component {
                AppTextButton {
                    objectName: "album-retry"
                    label: "Retry"
                    onTapped: page.items.reload()
                }
            }
        }
        EmptyState {
            objectName: "album-empty"
            visible: page.mode === "empty"
            anchors.centerIn: parent
            width: parent.width
            icon: "photo"
            title: "No photos in this album yet"
        }
        GridView {
            id: grid
            objectName: "album-grid"
            readonly property int columns: Responsive.isMobile(page.width) ? 3 : Responsive.isTablet(page.width) ? 4 : 6
            readonly property real gap: Responsive.isDesktop(Window.width) ? 10 : 8
            visible: page.mode === "data"
            anchors.fill: parent
            clip: true
            cellWidth: width / columns
            cellHeight: cellWidth
            boundsBehavior: Flickable.StopAtBounds
            model: page.mode === "data" ? page.items.items : []
            ScrollBar.vertical: ScrollBar {}
            delegate: Item {
                required property var modelData
                width: grid.cellWidth
                height: grid.cellHeight
                MediaTile {
                    objectName: "album-item-" + modelData.fileId
                    anchors.fill: parent
                    anchors.margins: grid.gap / 2
                    label: modelData.fileName
                    badge: modelData.isVideo ? "play_circle" : ""
                    favourite: modelData.favourite
                    togglesFavourite: !page.guest
                    image: Component {
                        FileEntryPreview {
                            entry: modelData.entry
                            variant: "grid"
                            client: target.client
                            cacheScope: target.cacheScope
                        }
                    }
                    onTapped: page.openItem(modelData.fileId)
                    onToggleFavourite: page.albums.toggleFavourite(page.album.id, modelData.fileId)

                    RoundIconButton {
                        objectName: "album-item-remove-" + modelData.fileId
                        visible: page.owned
                        anchors.top: parent.top
                        anchors.right: parent.right
                        anchors.margins: 4
                        size: 28
                        iconSize: 16
                        icon: "close"
                        tooltip: "Remove from album"
                        onTapped: page.albums.removeItem(page.album.id, modelData.fileId)
                    }
                }
            }
        }
    }
}

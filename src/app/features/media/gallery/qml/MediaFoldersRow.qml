import QtQuick
import Larkspen.Theme
import Larkspen.Media.Gallery

// The chosen NAS's media folders of one class as a sideways row: a skeleton row while
// the list loads, nothing at all (no space) when it failed or is empty. A tile shows
// the folder's display name, its count (none at 0) and the cover's 400-px thumbnail
// (the raw placeholder when it fails); a tap hands on the folder with the show-all
// flag of that moment.
Item {
    id: row
    objectName: "media-folders-row"
    property var folders: null
    property var client: null
    property string cacheScope
    property real padding: 0
    readonly property var list: folders ? folders.folders : []
    readonly property bool shows: !!folders && (folders.isLoading || (!folders.failed && list.length > 0))
    signal openFolder(var args)

    implicitHeight: shows ? 120 + 2 * padding : 0
    height: implicitHeight
    visible: shows

    Skeleton {
        objectName: "media-folders-skeleton"
        visible: !!row.folders && row.folders.isLoading
        x: row.padding
        y: row.padding
        width: row.width - 2 * row.padding
        shape: "row"
        count: 4
    }

    // The kit's collection row, with tiles made per folder.
    MouseDragScroll {
        visible: row.shows && !row.folders.isLoading
        anchors.fill: parent
        ListView {
            objectName: "media-folders-list"
            width: row.width
            height: row.height
            orientation: ListView.Horizontal
            spacing: 8
            leftMargin: row.padding
            rightMargin: row.padding
            topMargin: row.padding
            boundsBehavior: Flickable.StopAtBounds
            clip: true
            model: row.list
            delegate: CollectionTile {
                id: folderTile
                required property var modelData
                objectName: "media-folder-" + modelData.id
                title: modelData.title
                count: modelData.count
                coverIcon: "folder"
                cover: Component {
                    AuthImage {
                        objectName: "media-folder-cover"
                        path: FileKit.thumbnailPath(folderTile.modelData.coverFileId || "", 400)
                        fit: AuthImageView.Cover
                        client: row.client
                        cacheScope: row.cacheScope
                        fallback: Component { RawPlaceholderIcon {} }
                    }
                }
                onTapped: row.openFolder(row.folders.argsForTile(modelData.id))
            }
        }
    }
}

import QtQuick
import QtQuick.Controls
import Larkspen
import Larkspen.Media
import Larkspen.Theme

// The add-photos sheet: the photo timeline of the NAS shown, to pick from (items
// already in the album too). "Add" (the dialog's action) adds the picks in order.
Item {
    id: body
    property var modal: null
    property string albumId
    property var sheet: null
    readonly property bool failed: sheet ? sheet.failed : false
    readonly property bool hasCandidates: sheet ? sheet.hasCandidates : false
    readonly property var candidates: sheet ? sheet.candidates : []
    readonly property var selection: sheet ? sheet.selection : []

    implicitWidth: 640
    implicitHeight: 300

    onAlbumIdChanged: if (albumId !== "" && !sheet) sheet = LarkspenApp.albums.addPhotos(albumId, body)

    Connections {
        target: body.sheet
        function onDone() {
            if (body.modal)
                body.modal.done(true)
        }
    }
    MediaImageTargetSource {
        id: target
        library: LarkspenApp.media
    }

    EmptyState {
        objectName: "album-add-error"
        visible: body.failed
        anchors.centerIn: parent
        width: parent.width
        icon: "cloud_off"
        title: "Could not load photos"
        action: Component {
            AppTextButton {
                objectName: "album-add-retry"
                label: "Retry"
                onTapped: body.sheet.load()
            }
        }
    }
    Skeleton {
        objectName: "album-add-skeleton"
        visible: !body.failed && !body.hasCandidates
        width: parent.width
        shape: "grid"
        count: 6
    }
    EmptyState {
        objectName: "album-add-empty"
        visible: !body.failed && body.hasCandidates && body.candidates.length === 0
        anchors.centerIn: parent
        width: parent.width
        icon: "photo"
        title: "No photos to add"
    }
    GridView {
        id: grid
        objectName: "album-add-candidates-grid"
        readonly property int columns: Responsive.isMobile(Window.width) ? 3 : Responsive.isTablet(Window.width) ? 4 : 6
        readonly property real gap: Responsive.isDesktop(Window.width) ? 10 : 8
        visible: !body.failed && body.hasCandidates && body.candidates.length > 0
        anchors.fill: parent
        clip: true
        cellWidth: width / columns
        cellHeight: cellWidth
        boundsBehavior: Flickable.StopAtBounds
        model: body.candidates
        ScrollBar.vertical: ScrollBar {}
        onContentYChanged: maybeMore()
        onContentHeightChanged: maybeMore()
        function maybeMore() {
            if (body.sheet && body.sheet.hasMore && contentY + height >= contentHeight - 240)
                body.sheet.loadMore()
        }
        delegate: Item {
            required property var modelData
            width: grid.cellWidth
            height: grid.cellHeight
            MediaTile {
                objectName: "album-add-candidate-" + modelData.id
                anchors.fill: parent
                anchors.margins: grid.gap / 2
                label: modelData.name
                badge: modelData.isVideo ? "play_circle" : ""
                selected: body.selection.indexOf(modelData.id) >= 0
                image: Component {
                    FileEntryPreview {
                        entry: modelData.entry
                        variant: "grid"
                        client: target.client
                        cacheScope: target.cacheScope
                    }
                }
                onTapped: body.sheet.toggle(modelData.id)
            }
        }
    }
}

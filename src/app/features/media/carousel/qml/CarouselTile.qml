import QtQuick
import Larkspen.Theme
import Larkspen.Viewer

// One page of the carousel. Its source is asked of the carousel the first time the
// page is on screen (neighbours the pager keeps ready fetch nothing), and kept while
// its file stays in the list.
Item {
    id: tile
    property int pageIndex: -1
    property QtObject carousel: null
    // The pager's list view: whether this page shows at all.
    property var view: null
    readonly property var file: carousel && pageIndex >= 0 && pageIndex < carousel.state.count ? carousel.state.files[pageIndex] : null
    readonly property string fileId: file ? file.id : ""
    readonly property bool onScreen: view !== null && pageIndex >= 0 && Math.abs(pageIndex * view.width - view.contentX) < view.width
    property QtObject source: null

    objectName: "carousel-" + fileId

    function decide() {
        if (!carousel || fileId === "")
            return;
        if (source && source.fileId === fileId)
            return;
        if (!onScreen) {
            source = null;
            return;
        }
        source = carousel.pageAt(pageIndex);
    }
    onOnScreenChanged: decide()
    onFileIdChanged: decide()
    Component.onCompleted: decide()

    // Each binding tests the source itself: they may run before `visible` follows a
    // source that went.
    AuthImage {
        objectName: "carouselImage"
        anchors.fill: parent
        visible: !!tile.source && (tile.source.kind === "nas" || tile.source.kind === "local")
        fit: AuthImageView.Contain
        path: !!tile.source && tile.source.kind === "nas" ? tile.source.path : ""
        localFile: !!tile.source && tile.source.kind === "local" ? tile.source.localFile : ""
        revision: tile.file ? tile.file.cacheRevision : ""
        // The client of the file's NAS, as decided with the source.
        client: !!tile.source && tile.source.kind === "nas" ? tile.source.client : null
        cacheScope: !!tile.source && tile.source.kind === "nas" ? tile.source.cacheScope : ""
    }

    AppLoadingIndicator {
        objectName: "carouselPending"
        anchors.centerIn: parent
        size: 40
        visible: !!tile.source && tile.source.kind === "pending"
    }

    Loader {
        anchors.fill: parent
        active: !!tile.source && tile.source.kind === "error"
        sourceComponent: Component {
            ViewerError {
                objectName: "carouselError"
                color: "transparent"
                error: tile.source ? ({ icon: tile.source.errorIcon, title: tile.source.errorTitle, hint: tile.source.errorHint })
                                   : ({})
            }
        }
    }
}

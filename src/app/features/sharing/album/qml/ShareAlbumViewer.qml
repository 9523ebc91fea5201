import QtQuick
import Larkspen.Theme
import Larkspen.ShareAlbum

// The full-window pager over a shared album's files: pictures zoomable, with Download
// when the link allows it; on this desktop a video offers Play, which opens it outside
// the application. It follows the album's file list as pages arrive.
Rectangle {
    id: viewer
    objectName: "share-album-viewer"
    property var album: null
    property int initialIndex: 0
    property var client: null
    property bool watermark: false
    property bool hasBranding: false
    property string studioName
    property bool hasLogo: false
    signal closed()

    property int index: initialIndex
    // The pager's list is rebuilt when files arrive: the page on screen is put back.
    property bool restoring: false
    // Follows the album's list in onFilesChanged, so that the page on screen is put
    // back in the same turn (the pager's list starts over at a new count).
    property int count: 0
    readonly property var current: album && album.fileCount > index ? album.file(index) : ({})
    readonly property bool marked: watermark && hasBranding && (studioName !== "" || hasLogo)
    color: Theme.tokens.black

    function maybeNeedMore() {
        if (album && index >= album.fileCount - 5)
            album.loadNextPage();
    }
    function download() {
        if (!album || index >= album.fileCount)
            return;
        const at = index;
        if (!album.downloadOffersWeb(at)) {
            album.download(at, false);
            return;
        }
        const sheet = Modals.showChoiceSheet(viewer, "Download", [
            {
                "value": "original",
                "icon": "download",
                "title": "Original",
                "subtitle": "The full-size file, exactly as it was shared.",
                "key": "share-album-download-original"
            },
            {
                "value": "web",
                "icon": "photo_size_select_large",
                "title": "Web size",
                "subtitle": "A smaller picture that is quicker to download.",
                "key": "share-album-download-web"
            }
        ]);
        sheet.finished.connect(function (value) {
            if (viewer.album && (value === "original" || value === "web"))
                viewer.album.download(at, value === "web");
        });
    }

    function showAt(at) {
        restoring = true;
        count = album ? album.fileCount : 0;
        if (at >= 0 && at < pager.itemCount) {
            pager.view.currentIndex = at;
            pager.view.positionViewAtIndex(at, ListView.Beginning);
        }
        restoring = false;
        KitServices.atEndOfFrame(viewer, () => viewer.maybeNeedMore());
    }

    Component.onCompleted: showAt(initialIndex)

    Connections {
        target: viewer.album || null
        function onFilesChanged() {
            viewer.showAt(viewer.index);
        }
    }

    Shortcut {
        sequence: "Escape"
        enabled: viewer.visible
        onActivated: viewer.closed()
    }

    Item {
        id: bar
        objectName: "share-album-viewer-bar"
        width: parent.width
        height: 56
        z: 1
        Rectangle {
            anchors.fill: parent
            color: Theme.withAlpha(Theme.tokens.black, 0.55)
        }
        AppIconButton {
            id: back
            objectName: "share-album-viewer-close"
            anchors.left: parent.left
            anchors.leftMargin: 8
            anchors.verticalCenter: parent.verticalCenter
            icon: "arrow_back"
            tooltip: "Back"
            onTapped: viewer.closed()
        }
        AppText {
            objectName: "share-album-viewer-title"
            anchors.left: back.right
            anchors.leftMargin: 8
            anchors.right: downloadButton.visible ? downloadButton.left : parent.right
            anchors.rightMargin: 8
            anchors.verticalCenter: parent.verticalCenter
            text: viewer.current.name !== undefined ? viewer.current.name : ""
            textStyle: Theme.text.titleMedium
            color: Theme.tokens.white
            maximumLineCount: 1
            elide: Text.ElideRight
        }
        AppIconButton {
            id: downloadButton
            objectName: "share-album-item-download"
            visible: !!viewer.album && viewer.album.canDownload
            anchors.right: parent.right
            anchors.rightMargin: 8
            anchors.verticalCenter: parent.verticalCenter
            icon: "download"
            tooltip: "Download"
            onTapped: viewer.download()
        }
    }

    MediaPager {
        id: pager
        objectName: "share-album-pager"
        anchors.fill: parent
        anchors.topMargin: bar.height
        itemCount: viewer.count
        initialIndex: viewer.initialIndex
        zoomableAt: i => !!viewer.album && i < viewer.album.fileCount && viewer.album.file(i).isImage === true
        keyOf: i => viewer.album && i < viewer.album.fileCount ? viewer.album.file(i).id : i
        onPageChanged: i => {
            if (viewer.restoring)
                return;
            viewer.index = i;
            viewer.maybeNeedMore();
        }
        delegate: Component {
            Item {
                id: page
                property int pageIndex: -1
                readonly property var file: viewer.album && pageIndex >= 0 && viewer.album.fileCount > pageIndex
                                            ? viewer.album.file(pageIndex) : ({})

                Loader {
                    anchors.fill: parent
                    active: page.file.isImage === true
                    sourceComponent: ShareViewerImage {
                        album: viewer.album
                        fileIndex: page.pageIndex
                        fileId: page.file.id
                        client: viewer.client
                        marked: viewer.marked
                        studioName: viewer.studioName
                        hasLogo: viewer.hasLogo
                        logoUrl: viewer.album ? viewer.album.logoUrl : ""
                    }
                }
                // On this desktop media open in installed applications: Play opens the
                // video outside; any other file shows a large icon.
                Item {
                    anchors.fill: parent
                    visible: page.file.isImage === false
                    RoundIconButton {
                        objectName: "share-album-play"
                        visible: page.file.isVideo === true
                        anchors.centerIn: parent
                        primary: true
                        size: 72
                        iconSize: 40
                        icon: "play_arrow"
                        tooltip: "Play"
                        onTapped: if (viewer.album) viewer.album.play(page.pageIndex)
                    }
                    AppIcon {
                        objectName: "share-album-file-icon"
                        visible: page.file.isVideo !== true
                        anchors.centerIn: parent
                        glyph: "photo"
                        size: 96
                        color: Theme.tokens.white
                    }
                }
            }
        }
    }
}

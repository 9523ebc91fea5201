import QtQuick
import Larkspen
import Larkspen.Theme
import Larkspen.ShareAlbum

// A shared folder: the studio's header, the crumb trail with Download all and "Save to
// my Larkspen", the sort bar, and the grid loaded page by page as it scrolls; a file
// opens in the full-window viewer. Reports go back to the landing page through the
// controller it made (expired pass, share gone, the crumb trail).
Item {
    id: view
    objectName: "share-album-view"
    property var landing: null
    property bool hasBranding: false
    property string studioName
    property bool hasLogo: false
    property bool watermark: false
    property bool saveOffered: false
    signal saveRequested()

    // Made once, gone with the view.
    property var album: null
    readonly property bool canDownload: !!album && album.canDownload
    readonly property bool hasActions: canDownload
    readonly property real windowWidth: Window.width > 0 ? Window.width : width
    readonly property int columns: Math.max(2, Math.min(6, Math.floor(grid.width / 200)))
    readonly property int itemCount: album ? album.items.count : 0

    Component.onCompleted: {
        if (landing) {
            album = landing.openAlbum(view);
            album.start();
        }
    }

    function say(text) {
        if (LarkspenApp && LarkspenApp.notices)
            LarkspenApp.notices.showText(text);
    }
    function checkMore() {
        if (!album || !grid.visible || grid.contentHeight <= 0)
            return;
        album.maybeLoadMore(grid.originY + grid.contentHeight - grid.height - grid.contentY);
    }
    function tapItem(index) {
        if (!album)
            return;
        const outcome = album.tap(index);
        if (outcome.action === "notViewable")
            Modals.showAppModal(view, notViewableBody, "Not viewable");
        else if (outcome.action === "viewer")
            viewerHost.openAt(outcome.fileIndex);
    }
    function downloadAll() {
        const sheet = Modals.showChoiceSheet(view, "Download all", [
            {
                "value": "original",
                "icon": "download",
                "title": "Originals",
                "subtitle": "Every file exactly as it was shared.",
                "key": "share-album-download-all-original"
            },
            {
                "value": "web",
                "icon": "photo_size_select_large",
                "title": "Web size (smaller)",
                "subtitle": "Pictures made smaller so the download is quicker. Other files stay as they are.",
                "key": "share-album-download-all-web"
            }
        ]);
        sheet.finished.connect(function (value) {
            if (view.album && (value === "original" || value === "web"))
                view.album.downloadAll(value === "web");
        });
    }

    Connections {
        target: view.album || null
        function onMessage(text) {
            view.say(text);
        }
        function onPageApplied() {
            KitServices.atEndOfFrame(grid, () => view.checkMore());
        }
    }

    AlbumPictureClient {
        id: pictures
    }

    Component {
        id: notViewableBody
        ShareNotViewableNotice {
            width: parent ? parent.width : 320
        }
    }

    Rectangle {
        anchors.fill: parent
        color: Theme.tokens.canvas
    }

    Column {
        id: head
        x: 24
        y: 24
        width: parent.width - 48
        spacing: 12

        AlbumBrandingHeader {
            visible: view.hasBranding
            width: parent.width
            studioName: view.studioName
            hasLogo: view.hasLogo
            logoUrl: view.album ? view.album.logoUrl : ""
            client: pictures.handle
        }

        // Crumbs and actions share a row from 600 px on (or without actions).
        Item {
            id: crumbRow
            readonly property bool oneRow: view.windowWidth >= 600 || !view.hasActions
            width: parent.width
            height: oneRow ? Math.max(crumbs.height, actions.height)
                           : crumbs.height + (view.hasActions ? 8 + actions.height : 0)

            Flickable {
                id: crumbScroll
                width: crumbRow.oneRow && view.hasActions ? Math.max(0, parent.width - actions.width - 12) : parent.width
                height: crumbs.height
                anchors.verticalCenter: crumbRow.oneRow ? parent.verticalCenter : undefined
                contentWidth: crumbs.width
                flickableDirection: Flickable.HorizontalFlick
                boundsBehavior: Flickable.StopAtBounds
                clip: true
                Breadcrumbs {
                    id: crumbs
                    objectName: "share-album-crumbs"
                    crumbs: view.album ? view.album.crumbs : []
                    onTapped: id => {
                        if (view.album)
                            view.album.goToCrumb(id);
                    }
                }
            }
            Row {
                id: actions
                objectName: "share-album-actions"
                visible: view.hasActions
                spacing: 8
                x: crumbRow.oneRow ? parent.width - width : 0
                y: crumbRow.oneRow ? (parent.height - height) / 2 : crumbs.height + 8
                SecondaryButton {
                    objectName: "share-album-save"
                    visible: view.saveOffered
                    icon: "folder_outlined"
                    label: "Save to my Larkspen"
                    onTapped: view.saveRequested()
                }
                SecondaryButton {
                    objectName: "share-album-download-all"
                    icon: "download"
                    label: "Download all"
                    onTapped: view.downloadAll()
                }
            }
        }

        Row {
            id: sortBar
            objectName: "share-album-sort-bar"
            visible: !!view.album && view.album.sortBarShown
            anchors.right: parent.right
            spacing: 12
            AppText {
                objectName: "share-album-sort-note"
                visible: !!view.album && view.album.sortRefused
                anchors.verticalCenter: parent.verticalCenter
                text: "This folder is too large to sort by date."
                textStyle: Theme.text.bodySmall
                color: Theme.colors.onSurfaceVariant
            }
            AppSegmented {
                objectName: "share-album-sort"
                segments: [{ "value": "name", "label": "Name" }, { "value": "captured", "label": "Date taken" }]
                selected: view.album ? view.album.effectiveSort : "name"
                onChanged: value => {
                    if (view.album)
                        view.album.chooseSort(value);
                }
            }
        }
    }

    Item {
        id: body
        anchors.top: head.bottom
        anchors.topMargin: 16
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        readonly property string state: !view.album || view.album.loadingFirst ? "loading"
                                        : view.itemCount === 0 && view.album.failed ? "failed"
                                        : view.itemCount === 0 ? "empty" : "grid"

        Skeleton {
            objectName: "share-album-skeleton"
            visible: body.state === "loading"
            x: 24
            width: Math.min(parent.width - 48, 480)
            shape: "grid"
            count: 6
        }
        EmptyState {
            objectName: "share-album-failed"
            visible: body.state === "failed"
            anchors.fill: parent
            icon: "cloud_off"
            title: "Could not load this album"
            action: Component {
                PrimaryButton {
                    objectName: "share-album-retry"
                    label: "Retry"
                    onTapped: if (view.album) view.album.retry()
                }
            }
        }
        EmptyState {
            objectName: "share-album-empty"
            visible: body.state === "empty"
            anchors.fill: parent
            icon: "folder_off"
            title: "Nothing here yet"
            message: "This folder has no files."
        }

        GridView {
            id: grid
            objectName: "share-album-grid"
            visible: body.state === "grid"
            anchors.fill: parent
            anchors.leftMargin: 24
            anchors.rightMargin: 24
            clip: true
            cellWidth: width / view.columns
            cellHeight: cellWidth
            boundsBehavior: Flickable.StopAtBounds
            model: view.album ? view.album.items : null
            onContentYChanged: view.checkMore()
            // The grid shrinks as the header grows: its rows are placed by the frame's end.
            onHeightChanged: KitServices.atEndOfFrame(grid, () => view.checkMore())

            delegate: Item {
                id: cell
                required property int index
                required property string itemId
                required property string name
                required property bool isDir
                required property bool isVideo
                required property bool thumb
                required property string thumbnailUrl
                width: grid.cellWidth
                height: grid.cellHeight

                MediaTile {
                    objectName: "share-album-tile-" + cell.itemId
                    anchors.fill: parent
                    anchors.margins: 4
                    label: cell.name
                    badge: cell.isVideo ? "play_circle_outlined" : ""
                    image: cell.thumb ? thumbnail : plainBox
                    onTapped: view.tapItem(cell.index)
                }
                Component {
                    id: thumbnail
                    AlbumImage {
                        objectName: "share-album-thumbnail"
                        client: pictures.handle
                        source: cell.thumbnailUrl
                        onFailed: view.album ? view.album.onImageError() : undefined
                        BrokenImagePlaceholder {
                            anchors.fill: parent
                            visible: parent.status === AlbumImage.Error
                        }
                    }
                }
                Component {
                    id: plainBox
                    Rectangle {
                        color: Theme.colors.surfaceContainerHighest
                        radius: 8
                        AppIcon {
                            anchors.centerIn: parent
                            glyph: cell.isDir ? "folder" : cell.isVideo ? "play_circle_outlined" : "photo"
                            size: 40
                            color: Theme.colors.onSurfaceVariant
                        }
                    }
                }
            }

            footer: Item {
                width: grid.width
                height: view.album && (view.album.loadingMore || (view.album.failed && view.itemCount > 0)) ? 64 : 0
                AppLoadingIndicator {
                    objectName: "share-album-loading-more"
                    anchors.centerIn: parent
                    visible: !!view.album && view.album.loadingMore
                }
                SecondaryButton {
                    objectName: "share-album-retry-more"
                    anchors.centerIn: parent
                    visible: !!view.album && view.album.failed && !view.album.loadingMore && view.itemCount > 0
                    label: "Retry"
                    onTapped: if (view.album) view.album.loadNextPage()
                }
            }
        }
    }

    // The full-window viewer over the view; the landing page's pass expiry or a share
    // that is gone takes the view (and so the viewer) away.
    Loader {
        id: viewerHost
        objectName: "share-album-viewer-host"
        anchors.fill: parent
        z: 10
        active: false
        property int startAt: 0
        function openAt(fileIndex) {
            startAt = fileIndex;
            active = true;
        }
        sourceComponent: ShareAlbumViewer {
            album: view.album
            initialIndex: viewerHost.startAt
            client: pictures.handle
            watermark: view.watermark
            hasBranding: view.hasBranding
            studioName: view.studioName
            hasLogo: view.hasLogo
            onClosed: viewerHost.active = false
        }
    }
}

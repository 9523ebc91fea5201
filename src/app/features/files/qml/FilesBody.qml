import QtQuick
import QtQuick.Controls
import Larkspen.Theme

// The files screen's body, in its order: a vanished, slow or forbidden drive, another
// failure, the spinner (no entries yet), the entries under their banners, the empty
// state. `page` is the screen (its controller, actions and rules).
Item {
    id: body
    property var page
    readonly property var fstate: page.fstate
    readonly property bool hasEntries: page.entryCount > 0
    readonly property string mode: {
        if (fstate.hasError && fstate.driveGone)
            return "gone";
        if (fstate.hasError && fstate.driveSlow)
            return "slow";
        if (fstate.hasError && fstate.accessDenied)
            return "denied";
        if (fstate.hasError)
            return "error";
        if (fstate.isLoading && !hasEntries)
            return "loading";
        if (hasEntries)
            return "entries";
        return "empty";
    }
    readonly property Flickable view: mode === "entries" ? (page.gridView ? grid : list) : null
    // Only over a drive that loaded: before, no rights means "not known yet".
    readonly property bool readOnlyBanner: fstate.hasDriveRoot && !fstate.canWrite && !fstate.driveGone
                                           && !fstate.accessDenied && !fstate.hasError

    // Paging: near the end, or a page too short to scroll at all.
    function checkMore() {
        const v = view;
        if (!v || !body.fstate.folderHasMore || body.fstate.isLoading || body.fstate.isLoadingMore)
            return;
        // Not laid out yet: its height or content change calls again.
        if (v.height <= 0 || (v.count > 0 && v.contentHeight <= 0))
            return;
        const maxExtent = v.contentHeight + v.topMargin + v.bottomMargin - v.height;
        if (maxExtent <= 0 || v.contentY - v.originY + v.topMargin >= maxExtent - 240)
            page.files.loadMore();
    }
    // A revealed entry (a search hit) is scrolled into view once its row exists.
    property string revealedShown: ""
    function reveal() {
        const id = page.revealId;
        const v = view;
        if (id === "" || id === revealedShown || !v)
            return;
        const index = page.files.visibleEntries.findIndex(e => e.id === id);
        if (index < 0)
            return;
        revealedShown = id;
        v.positionViewAtIndex(index, ListView.Contain);
    }
    Connections {
        target: body.page.files
        function onStateChanged() {
            Qt.callLater(body.checkMore);
            if (body.page.revealId !== "")
                KitServices.atEndOfFrame(body, body.reveal);
        }
    }

    // Failure views.
    Column {
        objectName: "files-failure"
        visible: body.mode === "gone" || body.mode === "slow" || body.mode === "denied" || body.mode === "error"
        anchors.centerIn: parent
        width: Math.min(parent.width - 48, 440)
        spacing: 12
        AppIcon {
            objectName: "files-failure-icon"
            anchors.horizontalCenter: parent.horizontalCenter
            glyph: body.mode === "gone" ? "usb_off" : body.mode === "slow" ? "hourglass_empty" : body.mode === "denied" ? "lock" : "cloud_off"
            size: 40
            color: Theme.colors.error
        }
        AppText {
            objectName: "files-failure-text"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            text: body.fstate.error
            color: Theme.colors.error
        }
        AppTextButton {
            objectName: "files-gone-back-to-drives"
            visible: body.mode === "gone"
            anchors.horizontalCenter: parent.horizontalCenter
            label: "Back to drives"
            onTapped: body.page.backToDrives()
        }
        AppTextButton {
            objectName: "files-slow-retry"
            visible: body.mode === "slow"
            anchors.horizontalCenter: parent.horizontalCenter
            label: "Try again"
            onTapped: body.page.retry()
        }
        AppTextButton {
            objectName: "files-denied-retry"
            visible: body.mode === "denied"
            anchors.horizontalCenter: parent.horizontalCenter
            label: "Retry"
            onTapped: body.page.retry()
        }
        AppTextButton {
            objectName: "files-retry"
            visible: body.mode === "error"
            anchors.horizontalCenter: parent.horizontalCenter
            label: "Retry"
            onTapped: body.page.retry()
        }
    }

    AppLoadingIndicator {
        objectName: "files-loading"
        anchors.centerIn: parent
        visible: body.mode === "loading"
    }

    EmptyState {
        objectName: "files-empty"
        visible: body.mode === "empty"
        anchors.centerIn: parent
        width: Math.min(parent.width - 48, 420)
        icon: "folder_open"
        title: "No files yet"
        message: body.fstate.currentFolderId === body.fstate.driveRootId
                 ? "Files you upload to " + (body.fstate.driveLabel !== "" ? body.fstate.driveLabel : "this drive") + " will appear here."
                 : "This folder is empty."
    }

    // The entries under their banners.
    Column {
        id: banners
        visible: body.mode === "entries"
        width: parent.width
        spacing: 8
        StatusBanner {
            objectName: "files-offline-banner"
            visible: body.page.offline
            width: parent.width
            icon: "wifi_off"
            tone: AppStatusTone.Danger
            message: "NAS is offline — showing last-known files."
        }
        StatusBanner {
            objectName: "files-read-only-banner"
            visible: body.readOnlyBanner
            width: parent.width
            icon: "lock"
            tone: AppStatusTone.Neutral
            message: "This folder is read-only. Upload, paste, rename, and delete are disabled."
        }
        bottomPadding: visibleChildren.length > 0 ? 8 : 0
    }

    ListView {
        id: list
        objectName: "files-list"
        visible: body.mode === "entries" && !body.page.gridView
        anchors.top: banners.bottom
        anchors.bottom: parent.bottom
        width: parent.width
        clip: true
        boundsBehavior: Flickable.DragAndOvershootBounds
        model: body.page.rows
        ScrollBar.vertical: ScrollBar {}
        onContentYChanged: body.checkMore()
        onContentHeightChanged: Qt.callLater(body.checkMore)
        onHeightChanged: Qt.callLater(body.checkMore)
        onVisibleChanged: Qt.callLater(body.checkMore)
        delegate: Loader {
            id: rowSlot
            required property var entry
            required property string entryId
            required property bool loadingRow
            required property int index
            width: list.width
            height: loadingRow ? 56 : 56
            sourceComponent: loadingRow ? loadingRowComponent : body.page.listRow
            onLoaded: {
                if (!loadingRow)
                    item.entry = Qt.binding(() => rowSlot.entry);
            }
        }
    }

    GridView {
        id: grid
        objectName: "files-grid"
        visible: body.mode === "entries" && body.page.gridView
        anchors.top: banners.bottom
        anchors.bottom: parent.bottom
        // The 8 px gaps are inside each cell (GridView has no spacing of its own).
        x: -4
        width: parent.width + 8
        clip: true
        cellWidth: Math.floor(width / body.page.gridColumns)
        cellHeight: cellWidth
        boundsBehavior: Flickable.DragAndOvershootBounds
        model: body.page.rows
        ScrollBar.vertical: ScrollBar {}
        onContentYChanged: body.checkMore()
        onContentHeightChanged: Qt.callLater(body.checkMore)
        onHeightChanged: Qt.callLater(body.checkMore)
        onVisibleChanged: Qt.callLater(body.checkMore)
        delegate: Item {
            id: cell
            required property var entry
            required property string entryId
            required property bool loadingRow
            width: grid.cellWidth
            height: grid.cellHeight
            Loader {
                id: tileSlot
                x: 4
                y: 4
                width: cell.width - 8
                height: cell.height - 8
                sourceComponent: cell.loadingRow ? loadingRowComponent : body.page.gridTile
                onLoaded: {
                    if (!cell.loadingRow)
                        item.entry = Qt.binding(() => cell.entry);
                }
            }
        }
    }

    Component {
        id: loadingRowComponent
        Item {
            objectName: "files-loading-row"
            AppLoadingIndicator {
                anchors.centerIn: parent
                size: 32
            }
        }
    }
}

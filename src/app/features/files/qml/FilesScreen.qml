import QtQuick
import QtQuick.Controls
import QtQuick.Window
import Larkspen
import Larkspen.Theme
import Larkspen.Files.Uploads
import Larkspen.Files.Prompts
import Larkspen.Files.Details
import Larkspen.Files

// The folder browser of one drive of a NAS. Everything shown comes from the browser
// state of LarkspenApp.files; every change goes through it or LarkspenApp.filesActions.
// The window's width class picks the layout: desktop (>= 1024 px) the wide one with the
// toolbar, the details panel and drops; narrower the narrow one with the app bar, pull
// to refresh and floating buttons.
Item {
    id: page
    objectName: "files-screen"

    property var route: null
    property var router: LarkspenApp.router
    property var files: LarkspenApp.files
    property var actions: LarkspenApp.filesActions
    // files and actions read null while the page is torn down: the bindings then read
    // an idle state with every key they use.
    readonly property var fstate: files ? files.state : idleState
    readonly property var idleState: ({
            "accessDenied": false,
            "browseNasId": "",
            "canTrash": false,
            "canWrite": false,
            "clipboard": [],
            "currentFolderId": "",
            "driveGone": false,
            "driveLabel": "",
            "driveRootId": "",
            "driveSlow": false,
            "error": "",
            "folderHasMore": false,
            "hasDriveRoot": false,
            "hasError": false,
            "isLoading": false,
            "isLoadingMore": false,
            "selection": [],
            "selectionMode": false,
            "viewMode": 0
        })
    readonly property var args: route && route.arguments ? route.arguments : ({})
    readonly property string driveId: args.driveId || ""
    readonly property string driveLabel: args.label || ""
    readonly property string nasId: args.nasId || ""
    readonly property string initialFolderId: args.folderId || ""
    readonly property string openKey: driveId + "\n" + initialFolderId + "\n" + nasId

    // The window's width class, not the pane's.
    property real windowWidth: Window.width
    readonly property bool wide: Kit.isDesktop(windowWidth)
    readonly property int gridColumns: wide ? 6 : 4
    readonly property bool gridView: fstate.viewMode === 1
    readonly property bool otherNas: fstate.browseNasId !== ""
    readonly property bool offline: actions ? actions.offline : false
    readonly property int keptRevision: LarkspenApp.openCacheKept ? LarkspenApp.openCacheKept.revision : 0
    readonly property int entryCount: rows.count - (fstate.folderHasMore ? 1 : 0)
    readonly property var selectedSet: {
        const set = {};
        for (const id of fstate.selection)
            set[id] = true;
        return set;
    }
    // The browser's crumbs as the kit's Breadcrumbs take them.
    readonly property var crumbs: !files ? [] : files.breadcrumb.map(c => ({
                "id": c.id,
                "label": c.name,
                "locked": c.locked
            }))
    // The search hit to mark ("" for none).
    readonly property string revealId: files ? files.revealId : ""
    readonly property string detailsId: fstate.selection.length === 1 ? fstate.selection[0] : ""
    property bool mounted: false
    property bool openPending: false
    // The page's prompt flows and saves (they end with the page).
    readonly property var fileActions: typeof LarkspenApp.fileActions === "function" ? LarkspenApp.fileActions(page) : null

    readonly property FilesEntriesModel rows: FilesEntriesModel {
        controller: page.files
    }

    // Opens the route's drive after the current frame; the retries run it again.
    function scheduleOpen() {
        if (openPending)
            return;
        openPending = true;
        KitServices.atEndOfFrame(page, function () {
            page.openPending = false;
            if (page.mounted)
                page.files.open(page.driveId, page.driveLabel, page.nasId, page.initialFolderId);
        });
    }
    // The failure views' retry: within a drive that loaded, the folder being opened
    // loads again (reopening the drive would land on its top); else the drive opens.
    function retry() {
        if (fstate.hasDriveRoot)
            files.refresh();
        else
            scheduleOpen();
    }
    onOpenKeyChanged: if (mounted) scheduleOpen()
    Component.onCompleted: {
        mounted = true;
        if (actions)
            actions.screenShown();
        scheduleOpen();
    }
    Component.onDestruction: {
        mounted = false;
        if (actions)
            actions.screenGone();
    }

    // Narrow: back walks up the folders and leaves only from the drive root.
    function canPop() {
        if (wide || !files.canGoUp)
            return true;
        files.up();
        return false;
    }
    function backToDrives() {
        if (router)
            router.go("/files");
    }

    // Opening an entry (double click, narrow tap, "Open").
    function openEntry(id) {
        actions.openEntry(id);
    }
    function tapEntry(id) {
        if (fstate.selectionMode)
            files.toggleSelected(id);
        else if (wide)
            files.selectOnly(id);
        else
            openEntry(id);
    }
    function doubleTapEntry(id) {
        if (wide)
            openEntry(id);
    }
    function longPressEntry(id) {
        if (!wide)
            files.enterSelectionMode(id);
    }
    function deleteSelection() {
        actions.deleteWithUndo(fstate.selection);
    }
    function upload() {
        if (fileActions)
            fileActions.pickAndUpload();
        else
            files.pickUploads();
    }
    function newFolder() {
        prompts.createFolderPrompt();
    }

    // Menus.
    function chooseMenu(value, id) {
        if (actions.choose(value, id))
            return;
        const entry = files.visibleEntries.find(e => e.id === id);
        if (value === "rename" && entry)
            prompts.showRenameDialog(id, entry.name);
        else if (value === "properties" && entry)
            showProperties(entry);
    }
    function showContextMenu(id, scenePoint) {
        for (let i = 0; i < contextMenu.items.length; ++i)
            contextMenu.items[i].destroy();
        const made = [];
        for (const row of actions.contextMenu(id)) {
            const item = contextItem.createObject(contextMenu, {
                    "label": row.label,
                    "icon": row.icon,
                    "destructive": row.destructive
                });
            const value = row.value;
            item.selected.connect(() => page.chooseMenu(value, id));
            made.push(item);
        }
        contextMenu.items = made;
        contextMenu.openAt(scenePoint);
    }
    function showEntryMenu(id, anchor) {
        entryMenu.entryId = id;
        entryMenu.rows = actions.entryMenu(id);
        entryMenu.parent = anchor;
        entryMenu.x = anchor.width - entryMenu.width;
        entryMenu.y = anchor.height;
        entryMenu.open();
    }
    function showOptions(anchor) {
        optionsMenu.rows = actions.optionsMenu();
        optionsMenu.parent = anchor;
        optionsMenu.x = anchor.width - optionsMenu.width;
        optionsMenu.y = anchor.height;
        optionsMenu.open();
    }
    function showProperties(entry) {
        return Modals.showAppModal(page, propertiesBody, "Properties", {
                "actions": [propertiesClose],
                "bodyProperties": {
                    "rows": actions.properties(entry.id),
                    "entry": entry
                }
            });
    }

    FilesPrompts {
        id: prompts
        context: page
        actions: page.fileActions
    }
    Component {
        id: propertiesBody
        FilesPropertiesBody {}
    }
    Component {
        id: propertiesClose
        AppTextButton {
            property var modal: null
            objectName: "files-properties-close"
            label: "Close"
            onTapped: modal.done(undefined)
        }
    }
    Component {
        id: contextItem
        ContextMenuItem {}
    }
    ContextMenuRegion {
        id: contextMenu
        objectName: "files-context-menu"
        width: 0
        height: 0
    }
    FilesMenuPopup {
        id: entryMenu
        objectName: "files-entry-menu"
        property string entryId
        keyPrefix: "entry-menu-item-"
        onChosen: value => page.chooseMenu(value, entryId)
    }
    FilesMenuPopup {
        id: optionsMenu
        objectName: "files-options-menu"
        keyPrefix: "files-option-"
        onChosen: value => page.actions.chooseOption(value)
    }

    // A list row and a grid tile (the body's views make one per entry).
    property Component listRow: Component {
        FileTile {
            id: tile
            objectName: entry ? "entry-" + entry.id : ""
            selected: entry ? page.selectedSet[entry.id] === true || entry.id === page.revealId : false
            selectionMode: page.fstate.selectionMode
            doubleTaps: page.wide
            longPresses: !page.wide
            readonly property string offlineState: entry && page.actions && page.rows.count >= 0 ? page.actions.offlineState(entry.id) : ""
            // The kept copies' revision re-evaluates the tick when the cache changes.
            readonly property bool downloadedHere: entry && page.actions && page.keptRevision >= 0 ? page.actions.downloaded(entry.id) : false
            readonly property bool menuButton: !page.wide && !page.fstate.selectionMode
            trailing: offlineState !== "" || downloadedHere || menuButton ? trailingGroup : null
            onTapped: page.tapEntry(entry.id)
            onDoubleTapped: page.doubleTapEntry(entry.id)
            onLongPressed: page.longPressEntry(entry.id)
            TapHandler {
                acceptedButtons: Qt.RightButton
                enabled: page.wide
                onTapped: (point, button) => page.showContextMenu(tile.entry.id, point.scenePosition)
            }
            Component {
                id: trailingGroup
                Row {
                    spacing: 8
                    StatusChip {
                        objectName: tile.entry ? "entry-offline-" + tile.entry.id : ""
                        visible: tile.offlineState !== ""
                        label: tile.offlineState === "cached" ? "Offline" : "Waiting"
                        tone: tile.offlineState === "cached" ? AppStatusTone.Success : AppStatusTone.Warning
                        anchors.verticalCenter: parent.verticalCenter
                    }
                    DownloadedTick {
                        objectName: tile.entry ? "entry-downloaded-" + tile.entry.id : ""
                        visible: tile.downloadedHere
                        anchors.verticalCenter: parent.verticalCenter
                    }
                    AppIconButton {
                        id: menuButton
                        objectName: tile.entry ? "entry-menu-" + tile.entry.id : ""
                        visible: tile.menuButton
                        icon: "more_vert"
                        tooltip: "More"
                        onTapped: page.showEntryMenu(tile.entry.id, menuButton)
                    }
                }
            }
        }
    }
    property Component gridTile: Component {
        FileGridTile {
            id: tile
            objectName: entry ? "entry-" + entry.id : ""
            selected: entry ? page.selectedSet[entry.id] === true || entry.id === page.revealId : false
            onTapped: page.tapEntry(entry.id)
            onDoubleTapped: page.doubleTapEntry(entry.id)
            TapHandler {
                acceptedButtons: Qt.RightButton
                enabled: page.wide
                onTapped: (point, button) => page.showContextMenu(tile.entry.id, point.scenePosition)
            }
            TapHandler {
                enabled: !page.wide
                onLongPressed: page.longPressEntry(tile.entry.id)
            }
        }
    }

    Rectangle {
        anchors.fill: parent
        color: Theme.tokens.canvas
    }

    // The wide layout: the main column and, for one selected entry, the details panel.
    Item {
        id: wideLayout
        objectName: "files-wide"
        visible: page.wide
        anchors.fill: parent

        Item {
            id: mainColumn
            x: 0
            width: parent.width - (detailsSlot.active ? detailsSlot.width : 0)
            height: parent.height

            FilesSelectionBar {
                id: selectionBar
                visible: page.wide && page.fstate.selectionMode
                x: 16
                y: 8
                width: parent.width - 32
                count: page.fstate.selection.length
                canWrite: page.fstate.canWrite
                canTrash: page.fstate.canTrash
                onClearRequested: page.files.clearSelection()
                onCopyRequested: page.files.copyToClipboard(page.fstate.selection)
                onCutRequested: page.files.cutToClipboard(page.fstate.selection)
                onDeleteRequested: page.deleteSelection()
            }
            FilesToolbar {
                id: toolbar
                visible: page.wide && !page.fstate.selectionMode
                x: 0
                y: 8
                width: parent.width
                canWrite: page.fstate.canWrite
                hasClipboard: page.fstate.clipboard.length > 0
                onPasteRequested: page.files.paste()
                onUploadRequested: page.upload()
                onNewFolderRequested: page.newFolder()
                onOptionsRequested: anchor => page.showOptions(anchor)
            }
            Row {
                id: crumbRow
                objectName: "files-crumbs-row"
                visible: page.wide && !page.fstate.selectionMode
                x: 16
                y: toolbar.y + toolbar.height
                height: visible ? 40 : 0
                spacing: 12
                Breadcrumbs {
                    objectName: "files-breadcrumbs"
                    crumbs: page.wide ? page.crumbs : []
                    anchors.verticalCenter: parent.verticalCenter
                    onTapped: id => page.files.openFolderById(id)
                }
                AppText {
                    objectName: "files-view-only"
                    visible: page.otherNas
                    text: "View only"
                    textStyle: Theme.text.labelMedium
                    color: Theme.colors.onSurfaceVariant
                    anchors.verticalCenter: parent.verticalCenter
                }
            }
            SurfacePanel {
                id: widePanel
                objectName: "files-content-panel"
                x: 16
                y: (page.fstate.selectionMode ? selectionBar.y + selectionBar.height : crumbRow.y + crumbRow.height) + 8
                width: parent.width - 32
                height: parent.height - y - 16
                Item {
                    id: wideBodyHost
                    width: parent.width
                    height: widePanel.height - 2 * widePanel.inset
                }
                DropArea {
                    id: dropArea
                    objectName: "files-drop-region"
                    width: parent.width
                    height: widePanel.height - 2 * widePanel.inset
                    enabled: page.wide && page.fstate.canWrite
                    keys: ["text/uri-list"]
                    property bool dragging: false
                    onEntered: drag => {
                        drag.accepted = true;
                        dragging = true;
                    }
                    onExited: dragging = false
                    onDropped: drop => {
                        dragging = false;
                        drop.accept(Qt.CopyAction);
                        page.actions.dropUrls(drop.urls);
                    }
                }
                DropOverlay {
                    objectName: "files-drop-overlay"
                    width: parent.width
                    height: widePanel.height - 2 * widePanel.inset
                    visible: dropArea.enabled && dropArea.dragging
                }
            }
            UploadPanel {
                objectName: "files-upload-panel"
                visible: page.wide
                anchors.right: widePanel.right
                anchors.bottom: widePanel.bottom
                anchors.rightMargin: 16
                anchors.bottomMargin: 16
                jobs: page.files ? page.files.uploadJobs : []
                onRetryRequested: id => page.files.retryUploadById(id)
                onDismissRequested: id => page.files.dismissUpload(id)
            }
        }

        // A fresh panel per entry id.
        Loader {
            id: detailsSlot
            objectName: "files-details-slot"
            readonly property var entry: page.detailsId !== "" ? page.files.visibleEntries.find(e => e.id === page.detailsId) || null : null
            property string shownId: ""
            active: page.wide && entry !== null
            anchors.right: parent.right
            width: 320
            height: parent.height
            sourceComponent: null
            onEntryChanged: {
                const id = entry ? entry.id : "";
                if (id === shownId)
                    return;
                shownId = id;
                sourceComponent = null;
                if (id !== "")
                    sourceComponent = detailsComponent;
            }
        }
    }

    Component {
        id: detailsComponent
        DetailsPanel {
            id: details
            objectName: "details-" + detailsSlot.shownId
            entry: detailsSlot.entry
            controller: typeof LarkspenApp.details === "function" ? LarkspenApp.details(detailsSlot.shownId, details) : null
            aclController: entry && entry.isFolder && typeof LarkspenApp.aclEditor === "function"
                           ? LarkspenApp.aclEditor(detailsSlot.shownId, details) : null
            onCloseRequested: page.files.clearSelection()
        }
    }

    // The narrow layout.
    Item {
        id: narrowLayout
        objectName: "files-narrow"
        visible: !page.wide
        anchors.fill: parent

        Item {
            id: appBar
            objectName: "files-app-bar"
            width: parent.width
            height: 56
            FilesSelectionBar {
                anchors.fill: parent
                anchors.margins: 4
                visible: !page.wide && page.fstate.selectionMode
                count: page.fstate.selection.length
                canWrite: page.fstate.canWrite
                canTrash: page.fstate.canTrash
                onClearRequested: page.files.clearSelection()
                onCopyRequested: page.files.copyToClipboard(page.fstate.selection)
                onCutRequested: page.files.cutToClipboard(page.fstate.selection)
                onDeleteRequested: page.deleteSelection()
            }
            Item {
                anchors.fill: parent
                visible: !page.fstate.selectionMode
                Image {
                    objectName: "files-app-icon"
                    x: 16
                    width: 32
                    height: 32
                    anchors.verticalCenter: parent.verticalCenter
                    source: "qrc:/larkspen/brand/icon-32.png"
                    fillMode: Image.PreserveAspectFit
                }
                AppIconButton {
                    id: narrowOptions
                    objectName: "files-options"
                    visible: !page.wide && !page.fstate.selectionMode
                    anchors.right: parent.right
                    anchors.rightMargin: 8
                    anchors.verticalCenter: parent.verticalCenter
                    icon: "more_vert"
                    tooltip: "More"
                    onTapped: page.showOptions(narrowOptions)
                }
            }
        }
        Item {
            id: crumbStrip
            y: appBar.height
            width: parent.width
            height: 40
            MouseDragScroll {
                anchors.fill: parent
                anchors.leftMargin: 16
                anchors.rightMargin: viewOnly.visible ? viewOnly.width + 24 : 16
                Flickable {
                    objectName: "files-crumbs-strip"
                    anchors.fill: parent
                    contentWidth: narrowCrumbs.implicitWidth
                    flickableDirection: Flickable.HorizontalFlick
                    clip: true
                    Breadcrumbs {
                        id: narrowCrumbs
                        objectName: "files-breadcrumbs-narrow"
                        height: parent.height
                        crumbs: page.wide ? [] : page.crumbs
                        onTapped: id => page.files.openFolderById(id)
                    }
                }
            }
            AppText {
                id: viewOnly
                objectName: "files-view-only-narrow"
                visible: page.otherNas
                anchors.right: parent.right
                anchors.rightMargin: 16
                anchors.verticalCenter: parent.verticalCenter
                text: "View only"
                textStyle: Theme.text.labelMedium
                color: Theme.colors.onSurfaceVariant
            }
        }
        SurfacePanel {
            id: narrowPanel
            objectName: "files-content-panel-narrow"
            x: 8
            y: crumbStrip.y + crumbStrip.height
            width: parent.width - 16
            height: parent.height - y - 8 - (narrowUploads.visible ? narrowUploads.height + 8 : 0)
            AppPullRefresh {
                id: pull
                width: parent.width
                height: narrowPanel.height - 2 * narrowPanel.inset
                flickable: narrowBody.view ? narrowBody.view : stateScroll
                refresh: function () {
                    page.files.refresh();
                }
                Item {
                    id: narrowBodyHost
                    anchors.fill: parent
                }
                // The states without a list still pull.
                Flickable {
                    id: stateScroll
                    anchors.fill: parent
                    visible: !page.wide && narrowBody.view === null
                    contentHeight: height
                    boundsBehavior: Flickable.DragAndOvershootBounds
                }
            }
        }
        UploadPanel {
            id: narrowUploads
            objectName: "files-upload-panel-narrow"
            visible: !page.wide && !!page.files && page.files.uploadJobs.length > 0
            x: 8
            anchors.bottom: parent.bottom
            anchors.bottomMargin: 8
            width: parent.width - 16
            jobs: visible ? page.files.uploadJobs : []
            onRetryRequested: id => page.files.retryUploadById(id)
            onDismissRequested: id => page.files.dismissUpload(id)
        }
        Column {
            objectName: "files-fabs"
            visible: !page.wide && page.fstate.canWrite
            anchors.right: parent.right
            anchors.bottom: narrowPanel.bottom
            anchors.margins: 16
            spacing: 12
            SecondaryButton {
                objectName: "files-paste"
                visible: page.fstate.clipboard.length > 0
                anchors.right: parent.right
                icon: "content_paste"
                label: "Paste"
                onTapped: page.files.paste()
            }
            RoundIconButton {
                objectName: "files-add"
                anchors.right: parent.right
                primary: true
                size: 56
                iconSize: 24
                icon: "add"
                tooltip: "Add"
                onTapped: prompts.openAddMenu()
            }
        }
    }

    // One body, moved into the layout shown.
    FilesBody {
        id: narrowBody
        objectName: "files-body"
        page: page
        parent: page.wide ? wideBodyHost : narrowBodyHost
        anchors.fill: parent
    }
}

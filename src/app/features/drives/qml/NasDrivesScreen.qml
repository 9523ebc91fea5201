import QtQuick
import Larkspen
import Larkspen.Theme

// The home of the Files branch: one card per NAS of the account with its available
// drives. `nas` (the route's query) names the card to bring to the top. A drive
// opens in the file browser (with ?nas= for a NAS other than the active one).
Item {
    id: page
    objectName: "nas-drives-screen"

    property var route: null
    property var router: LarkspenApp.router
    property var groupsController: LarkspenApp.driveGroups
    readonly property var groupsState: groupsController.state
    readonly property var groups: groupsState.groups
    readonly property string focusNas: route && route.arguments && route.arguments.nasId ? route.arguments.nasId : ""
    // Each card's fold, by NAS id (cards start expanded).
    property var collapsedIds: ({})
    property var waitingPulls: []
    property int lastBranch: -1

    function openDrive(group, drive) {
        if (page.router)
            page.router.push(page.router.filesBrowsePath(drive.id, group.isActive ? "" : group.id), drive.name);
    }
    function toggle(id) {
        const next = Object.assign({}, page.collapsedIds);
        next[id] = !next[id];
        page.collapsedIds = next;
    }
    // The pull: the kit probes first; this recomputes and ends with the new value.
    function refresh() {
        return new Promise(resolve => {
            page.waitingPulls.push(resolve);
            page.groupsController.invalidate();
        });
    }
    function bringFocusIntoView() {
        if (page.focusNas === "" || !list)
            return;
        for (let i = 0; i < page.groups.length; ++i) {
            if (page.groups[i].id === page.focusNas) {
                KitServices.atEndOfFrame(list, function () {
                    list.positionViewAtIndex(i, ListView.Beginning);
                });
                return;
            }
        }
    }

    Connections {
        target: page.groupsController
        function onStateChanged() {
            if (page.groupsState.isLoading)
                return;
            const pulls = page.waitingPulls;
            page.waitingPulls = [];
            pulls.forEach(resolve => resolve());
        }
    }
    // Coming into Files from another branch reloads, unless a load runs.
    Connections {
        target: LarkspenApp.shell
        function onActiveBranchChanged() {
            const branch = LarkspenApp.shell.activeBranch;
            if (branch === 1 && page.lastBranch !== 1 && !page.groupsState.isLoading)
                page.groupsController.invalidate();
            page.lastBranch = branch;
        }
    }
    onFocusNasChanged: bringFocusIntoView()
    onGroupsChanged: bringFocusIntoView()
    Component.onCompleted: {
        page.lastBranch = LarkspenApp.shell.activeBranch;
        page.groupsController.inputsChanged();
    }

    Rectangle {
        anchors.fill: parent
        gradient: Gradient {
            GradientStop { position: 0; color: Theme.tokens.canvas }
            GradientStop { position: 1; color: Theme.colors.surface }
        }
    }

    AppLoadingIndicator {
        objectName: "nas-drives-loading"
        anchors.centerIn: parent
        visible: !page.groupsState.hasValue && !page.groupsState.failed
    }

    Column {
        objectName: "nas-drives-error"
        anchors.centerIn: parent
        width: Math.min(parent.width - 48, 420)
        spacing: 12
        visible: page.groupsState.failed
        AppIcon {
            anchors.horizontalCenter: parent.horizontalCenter
            glyph: "cloud_off_rounded"
            size: 48
            color: Theme.colors.error
        }
        AppText {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            text: "Could not load NAS devices. Check your connection and try again."
            color: Theme.colors.error
        }
        AppTextButton {
            objectName: "nas-drives-retry"
            anchors.horizontalCenter: parent.horizontalCenter
            label: "Retry"
            onTapped: page.groupsController.invalidate()
        }
    }

    AppPullRefresh {
        anchors.fill: parent
        visible: page.groupsState.hasValue && !page.groupsState.failed
        refresh: page.refresh
        ListView {
            id: list
            objectName: "nas-drives-list"
            anchors.fill: parent
            topMargin: 24
            bottomMargin: 24
            spacing: 16
            clip: true
            // With a NAS to bring into view, every card exists at once.
            cacheBuffer: page.focusNas !== "" ? 1000000 : 320
            model: page.groups
            header: Item {
                width: list.width
                height: page.groups.length > 0 ? 40 : 0
                AppText {
                    x: 24
                    visible: page.groups.length > 0
                    text: "NAS Servers"
                    textStyle: Theme.text.titleLarge
                }
            }
            delegate: Item {
                objectName: "nas-focus-" + modelData.id
                width: list.width
                height: card.implicitHeight
                NasServerCard {
                    id: card
                    x: 24
                    width: parent.width - 48
                    group: modelData
                    expanded: !page.collapsedIds[modelData.id]
                    onToggled: page.toggle(modelData.id)
                    onOpenDrive: drive => page.openDrive(modelData, drive)
                }
            }
            EmptyState {
                objectName: "nas-drives-empty"
                visible: page.groups.length === 0
                anchors.centerIn: parent
                width: Math.min(parent.width - 48, 420)
                icon: "dns_rounded"
                title: "No NAS connected yet"
                message: "Connect a NAS from Discovery to browse its drives."
            }
        }
    }
}

import QtQuick
import Larkspen
import Larkspen.Theme

// The NAS side of folder sync: every enabled sync folder with its last run. While
// shown it follows the NAS's sync events and refreshes the row they name.
Item {
    id: page
    objectName: "sync-status-screen"

    property var route: null
    readonly property var sync: LarkspenApp.syncStatus()
    readonly property string status: sync ? sync.status : "loading"
    readonly property var rows: sync ? sync.rows : []
    readonly property var router: LarkspenApp.router || null
    property var events: null

    Component.onCompleted: {
        page.events = LarkspenApp.syncStatusEvents(page);
        if (page.sync)
            page.sync.start();
    }

    function openPairs() {
        if (page.router)
            page.router.push("/settings/sync/pairs");
    }
    function openPicker() {
        if (page.router)
            page.router.push("/settings/sync/choose");
    }
    function leave() {
        if (page.router)
            page.router.pop();
    }
    function chip(state) {
        switch (state) {
        case "syncing": return { label: "Syncing", tone: AppStatusTone.Info };
        case "conflict": return { label: "Conflict", tone: AppStatusTone.Danger };
        case "failed": return { label: "Failed", tone: AppStatusTone.Danger };
        }
        return { label: "Idle", tone: AppStatusTone.Neutral };
    }

    Rectangle {
        anchors.fill: parent
        color: Theme.colors.surface
    }

    Rectangle {
        id: appBar
        objectName: "sync-status-app-bar"
        width: parent.width
        height: 64
        color: Theme.colors.surface
        z: 1
        AppIconButton {
            objectName: "sync-status-back"
            x: 16
            anchors.verticalCenter: parent.verticalCenter
            icon: "arrow_back"
            tooltip: "Back"
            onTapped: page.leave()
        }
        AppText {
            objectName: "sync-status-title"
            x: 72
            anchors.verticalCenter: parent.verticalCenter
            text: "Sync"
            textStyle: Theme.text.titleLarge
        }
        Row {
            anchors.right: parent.right
            anchors.rightMargin: 16
            anchors.verticalCenter: parent.verticalCenter
            spacing: 4
            AppIconButton {
                objectName: "sync-status-manage-pairs"
                icon: "sync"
                tooltip: "Manage pairs"
                onTapped: page.openPairs()
            }
            AppIconButton {
                objectName: "sync-status-choose"
                icon: "add"
                tooltip: "Choose a folder"
                onTapped: page.openPicker()
            }
        }
        Rectangle {
            anchors.bottom: parent.bottom
            width: parent.width
            height: 1
            color: Theme.colors.outlineVariant
        }
    }

    Item {
        anchors.top: appBar.bottom
        anchors.bottom: parent.bottom
        width: parent.width

        AppLoadingIndicator {
            objectName: "sync-status-loading"
            anchors.centerIn: parent
            visible: page.status === "loading"
        }

        EmptyState {
            objectName: "sync-status-error"
            visible: page.status === "error"
            anchors.centerIn: parent
            width: Math.min(parent.width - 32, 480)
            icon: "error_outline"
            title: "Could not load sync status"
            message: page.sync ? page.sync.errorMessage : ""
        }

        EmptyState {
            objectName: "sync-status-empty"
            visible: page.status === "data" && page.rows.length === 0
            anchors.centerIn: parent
            width: Math.min(parent.width - 32, 480)
            icon: "sync"
            title: "No folders syncing"
            message: "Pick a folder to keep it in sync across devices."
            action: Component {
                SecondaryButton {
                    objectName: "sync-status-empty-choose"
                    label: "Choose a folder"
                    onTapped: page.openPicker()
                }
            }
        }

        AppPullRefresh {
            objectName: "sync-status-refresh"
            visible: page.status === "data" && page.rows.length > 0
            anchors.fill: parent
            refresh: function () {
                if (page.sync)
                    page.sync.reload();
            }
            ListView {
                id: list
                objectName: "sync-status-list"
                anchors.fill: parent
                anchors.margins: 16
                spacing: 16
                clip: true
                // A count: a row's change redraws that card, not the list.
                model: page.rows.length
                delegate: AppCard {
                    id: card
                    required property int index
                    readonly property var row: page.rows[index] || ({})
                    readonly property var chipInfo: page.chip(row.state)
                    objectName: "sync-status-card-" + (row.id || "")
                    width: ListView.view ? ListView.view.width : 0
                    height: cardColumn.implicitHeight + 2 * inset
                    Column {
                        id: cardColumn
                        width: card.width - 2 * card.inset
                        spacing: 6
                        Item {
                            width: parent.width
                            height: Math.max(nameText.implicitHeight, statusChip.implicitHeight)
                            AppText {
                                id: nameText
                                objectName: "sync-status-name-" + (card.row.id || "")
                                width: parent.width - statusChip.width - 12
                                anchors.verticalCenter: parent.verticalCenter
                                text: card.row.displayName || ""
                                textFormat: Text.PlainText
                                textStyle: Theme.text.titleSmall
                                elide: Text.ElideRight
                            }
                            StatusChip {
                                id: statusChip
                                objectName: "sync-status-chip-" + (card.row.id || "")
                                anchors.right: parent.right
                                anchors.verticalCenter: parent.verticalCenter
                                label: card.chipInfo.label
                                tone: card.chipInfo.tone
                            }
                        }
                        AppText {
                            objectName: "sync-status-last-" + (card.row.id || "")
                            text: card.row.lastSync || ""
                            textStyle: Theme.text.bodySmall
                            color: Theme.colors.onSurfaceVariant
                        }
                        AppText {
                            objectName: "sync-status-conflicts-" + (card.row.id || "")
                            visible: (card.row.conflicts || 0) > 0
                            text: (card.row.conflicts || 0) + " pending conflict" + (card.row.conflicts === 1 ? "" : "s")
                            textStyle: Theme.text.bodySmall
                            color: Theme.status.warning
                        }
                    }
                }
            }
        }
    }
}

import QtQuick
import Larkspen
import Larkspen.Theme

// The screen of /backups: every backup the active NAS knows, of every device, and the
// two ways to start a new one.
Item {
    id: page
    objectName: "backups-screen"

    property var route: null
    readonly property var router: LarkspenApp.router
    readonly property var model: LarkspenApp.backupsList(page)
    readonly property var view: model ? model.view : ({})
    readonly property var rows: view.rows || []

    function open(location) { if (page.router) page.router.push(location) }

    Rectangle { anchors.fill: parent; color: Theme.colors.surface }

    BackupAppBar {
        id: appBar
        width: parent.width
        title: "My backups"
        backKey: "backups-back"
        onBack: if (page.router) page.router.pop()
    }

    Component {
        id: startButtons
        Column {
            width: parent ? Math.min(parent.width, 480) : 320
            spacing: 8
            PrimaryButton {
                objectName: "backups-back-up-photos"
                width: parent.width
                label: "Back up photos"
                onTapped: page.open("/backups/new/albums")
            }
            SecondaryButton {
                objectName: "backups-back-up-folder"
                width: parent.width
                label: "Back up a folder"
                onTapped: page.open("/backups/new/folder")
            }
        }
    }

    Item {
        anchors.top: appBar.bottom
        anchors.bottom: parent.bottom
        width: parent.width

        AppLoadingIndicator {
            objectName: "backups-loading"
            anchors.centerIn: parent
            visible: page.view.loading === true
        }
        EmptyState {
            objectName: "backups-error"
            anchors.centerIn: parent
            width: Math.min(parent.width, 560)
            visible: page.view.failed === true
            icon: "warning_amber_rounded"
            title: "Could not load your backups"
            message: "Check your connection and try again."
        }
        EmptyState {
            objectName: "backups-empty"
            anchors.centerIn: parent
            width: Math.min(parent.width, 560)
            visible: page.view.loading === false && page.view.failed === false && page.rows.length === 0
            icon: "phonelink_setup"
            title: "No backups yet"
            message: "Copy photos or a folder from this phone to the NAS."
            action: startButtons
        }
        Flickable {
            objectName: "backups-list"
            anchors.fill: parent
            visible: page.rows.length > 0
            clip: true
            contentHeight: list.implicitHeight + 32
            Column {
                id: list
                x: 16
                y: 16
                width: parent.width - 32
                Repeater {
                    model: page.rows
                    BackupRow {
                        required property var modelData
                        objectName: "backup-row-" + modelData.id
                        width: list.width
                        title: modelData.title
                        subtitle: modelData.subtitle
                        rowState: modelData.rowState
                        lastRunAt: modelData.lastRunAt
                        onTap: function () { page.open(modelData.route) }
                        trailing: modelData.needsAnswer ? reviewChip : null
                        Component {
                            id: reviewChip
                            StatusChip {
                                objectName: "backup-badge-" + modelData.id
                                label: "Review"
                                tone: AppStatusTone.Warning
                            }
                        }
                    }
                }
                Item { width: 1; height: 16 }
                Loader {
                    width: list.width
                    sourceComponent: startButtons
                }
            }
        }
    }
}

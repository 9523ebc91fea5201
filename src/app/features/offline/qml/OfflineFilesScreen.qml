import QtQuick
import QtQuick.Controls
import Larkspen
import Larkspen.Theme

// "/offline": the files this device keeps offline for the signed-in user, with their
// saving state, the unsaved banners and the actions on each file.
Item {
    id: page
    objectName: "offline-files-screen"

    property var route: null
    readonly property var model: LarkspenApp.offlineFiles(page)
    readonly property bool loading: !!page.model && page.model.loading
    readonly property bool failed: !!page.model && !page.model.loading && page.model.failed
    readonly property int unsaved: page.model ? page.model.unsavedCount : 0
    readonly property int count: page.model ? page.model.count : 0

    Rectangle { anchors.fill: parent; color: Theme.colors.surface }

    Rectangle {
        id: appBar
        width: parent.width
        height: 64
        color: Theme.colors.surface
        z: 1
        AppText {
            x: 24
            width: parent.width - 96
            anchors.verticalCenter: parent.verticalCenter
            text: "Offline Files"
            textStyle: Theme.text.titleLarge
            elide: Text.ElideRight
        }
        AppIconButton {
            objectName: "offline-sync-now"
            anchors.right: parent.right
            anchors.rightMargin: 16
            anchors.verticalCenter: parent.verticalCenter
            visible: page.unsaved >= 1
            icon: "cloud_upload"
            tooltip: "Save changes to your Larkspen now"
            onTapped: if (page.model) page.model.saveNow()
        }
    }

    Item {
        anchors.top: appBar.bottom
        anchors.bottom: parent.bottom
        width: parent.width

        AppLoadingIndicator {
            objectName: "offline-files-loading"
            anchors.centerIn: parent
            visible: page.loading
        }
        EmptyState {
            objectName: "offline-files-error"
            anchors.centerIn: parent
            width: Math.min(parent.width, 560)
            visible: page.failed
            icon: "error_outline"
            title: "Could not load offline files"
            message: "Something went wrong reading what is cached on this device."
            action: Component {
                AppTextButton {
                    objectName: "offline-files-retry"
                    label: "Retry"
                    onTapped: if (page.model) page.model.reload()
                }
            }
        }
        ListView {
            id: list
            objectName: "offline-files-list"
            anchors.fill: parent
            visible: !page.loading && !page.failed
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            // Scrollable even when short.
            interactive: true
            spacing: 12
            topMargin: 16
            bottomMargin: 16
            model: page.count
            header: Column {
                x: 16
                width: list.width - 32
                spacing: 12
                OfflineSettingsCard {
                    width: parent.width
                    usedBytes: page.model ? page.model.usedBytes : 0
                    onCleared: if (page.model) page.model.reload()
                }
                StatusBanner {
                    objectName: "offline-rescue-banner"
                    width: parent.width
                    visible: page.unsaved >= 1 && !!page.model && page.model.rescueText !== ""
                    icon: "info"
                    tone: AppStatusTone.Warning
                    message: page.model ? page.model.rescueText : ""
                }
                StatusBanner {
                    objectName: "offline-uninstall-warning"
                    width: parent.width
                    visible: page.unsaved >= 1
                    icon: "warning_amber_rounded"
                    tone: AppStatusTone.Warning
                    message: page.model ? page.model.uninstallWarning : ""
                }
                EmptyState {
                    objectName: "offline-files-empty"
                    width: parent.width
                    visible: page.count === 0
                    icon: "offline_pin"
                    title: "No offline files yet"
                    message: "Pin files or folders in Files to keep them available without a connection."
                }
                Item { width: 1; height: 1 }
            }
            delegate: OfflineFileTile {
                required property int index
                x: 16
                width: list.width - 32
                row: page.model ? page.model.row(index, page.model.revision) : ({})
                onOpen: function (fileId) { if (page.model) page.model.open(fileId) }
                onEdit: function (fileId) { if (page.model) page.model.edit(fileId) }
                onRemove: function (fileId) { if (page.model) page.model.remove(fileId) }
                onAcknowledge: function (fileId) { if (page.model) page.model.acknowledge(fileId) }
            }
        }
    }
}

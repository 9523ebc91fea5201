import QtQuick
import QtQuick.Layouts
import Larkspen.Theme

// The "Mount as Drive" card of the settings screen: one row per NAS, the auto-mount
// mode and the manual actions. It keeps nothing of its own: it shows the mount
// controller's state and sends every action there.
Item {
    id: tile
    objectName: "mount-status-tile"

    // The mount controller (LarkspenApp.mount).
    property var controller: null
    // Drives are mounted on desktop platforms only; elsewhere the card takes no space.
    property bool desktop: true
    readonly property var mountState: controller ? controller.state : null
    readonly property var rows: mountState ? mountState.nases : []
    readonly property bool busy: mountState ? mountState.busy : false

    implicitWidth: desktop ? 480 : 0
    implicitHeight: desktop ? card.implicitHeight : 0
    visible: desktop

    AppCard {
        id: card
        objectName: "settings-mount-card"
        width: tile.width
        visible: tile.desktop
        implicitHeight: column.implicitHeight + 2 * inset

        ColumnLayout {
            id: column
            width: parent.width
            spacing: 12

            RowLayout {
                spacing: 10
                AppIcon {
                    objectName: "mount-card-icon"
                    glyph: "dns"
                    color: Theme.colors.primary
                }
                AppText {
                    text: "Mount as Drive"
                    textStyle: Theme.text.titleMedium
                    Layout.fillWidth: true
                }
            }

            AppText {
                objectName: "mount-no-rows"
                visible: tile.rows.length === 0
                text: "No NAS devices yet."
                textStyle: Theme.text.bodySmall
                color: Theme.colors.onSurfaceVariant
            }

            Repeater {
                model: tile.rows
                MountNasRow {
                    required property var modelData
                    Layout.fillWidth: true
                    status: modelData
                    stateBusy: tile.busy
                    onUnmount: tile.controller.unmountDevice(modelData.deviceId)
                }
            }

            RowLayout {
                spacing: 12
                Layout.topMargin: 4
                AppText {
                    text: "Auto-mount"
                    textStyle: Theme.text.bodyMedium
                    Layout.fillWidth: true
                }
                // Stays active while busy: the choice is stored and applied after.
                AppSegmented {
                    objectName: "mount-mode-selector"
                    segments: [
                        { "value": "always", "label": "Always" },
                        { "value": "ask", "label": "Ask" },
                        { "value": "never", "label": "Never" }
                    ]
                    selected: tile.mountState ? tile.mountState.mode : "ask"
                    onChanged: value => tile.controller.chooseMode(value)
                }
            }

            RowLayout {
                spacing: 12
                Item {
                    Layout.fillWidth: true
                    height: 1
                }
                AppLoadingIndicator {
                    objectName: "mount-busy"
                    visible: tile.busy
                    size: 16
                }
                SecondaryButton {
                    objectName: "mount-unmount-all-btn"
                    visible: tile.mountState ? tile.mountState.anyMounted : false
                    enabled: !tile.busy
                    label: "Unmount All"
                    onTapped: tile.controller.unmountAllKeepingTokens()
                }
                PrimaryButton {
                    objectName: "mount-mount-btn"
                    enabled: !tile.busy
                    label: "Mount Now"
                    onTapped: tile.controller.mountNow()
                }
            }
        }
    }
}

import QtQuick
import QtQuick.Layouts
import Larkspen
import Larkspen.Theme

// The settings screen's "Notifications" card for the active NAS: the master pair, one
// row per event type and the security alerts, which are always on. Every switch shows
// the settings state and only asks for a change, so a refused one flips back with it.
AppCard {
    id: card
    objectName: "settings-notifications-card"

    readonly property var model: LarkspenApp.notificationPrefsCard(card)
    readonly property var master: model ? model.master : ({ "emailEnabled": true, "pushEnabled": true })
    readonly property var rows: model ? model.rows : []

    implicitHeight: column.implicitHeight + 2 * inset

    component SwitchRow: RowLayout {
        id: switchRow
        property string title
        property bool on
        signal toggleRequested(bool wanted)
        spacing: 8
        AppText {
            Layout.fillWidth: true
            text: switchRow.title
        }
        StateSwitch {
            objectName: switchRow.objectName + "-switch"
            on: switchRow.on
            onToggleRequested: wanted => switchRow.toggleRequested(wanted)
        }
    }

    ColumnLayout {
        id: column
        width: parent.width
        spacing: 8

        RowLayout {
            spacing: 8
            AppIcon {
                glyph: "notifications"
                color: Theme.colors.primary
            }
            AppText {
                text: "Notifications"
                textStyle: Theme.text.titleMedium
            }
        }
        SwitchRow {
            objectName: "settings-email-notif"
            Layout.fillWidth: true
            title: "Email notifications"
            on: card.master.emailEnabled === true
            onToggleRequested: wanted => { if (card.model) card.model.setMaster("email", wanted) }
        }
        SwitchRow {
            objectName: "settings-push-notif"
            Layout.fillWidth: true
            title: "Push notifications"
            on: card.master.pushEnabled === true
            onToggleRequested: wanted => { if (card.model) card.model.setMaster("push", wanted) }
        }
        Rectangle {
            Layout.fillWidth: true
            height: 1
            color: Theme.colors.outlineVariant
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            AppText {
                Layout.fillWidth: true
                text: "Per event"
                textStyle: Theme.text.labelLarge
                color: Theme.colors.onSurfaceVariant
            }
            AppText {
                Layout.preferredWidth: 56
                horizontalAlignment: Text.AlignHCenter
                text: "Email"
                textStyle: Theme.text.labelMedium
                color: Theme.colors.onSurfaceVariant
            }
            AppText {
                Layout.preferredWidth: 56
                horizontalAlignment: Text.AlignHCenter
                text: "Push"
                textStyle: Theme.text.labelMedium
                color: Theme.colors.onSurfaceVariant
            }
        }
        // A count as the model: each row reads its own entry, so a change redraws in place.
        Repeater {
            model: card.rows.length
            delegate: RowLayout {
                id: eventRow
                readonly property var row: card.rows[index] || ({})
                readonly property string label: row.label || ""
                objectName: "settings-event-row-" + (row.eventType || "")
                Layout.fillWidth: true
                spacing: 8
                AppText {
                    Layout.fillWidth: true
                    text: eventRow.label
                    elide: Text.ElideRight
                }
                Item {
                    Layout.preferredWidth: 56
                    implicitHeight: emailSwitch.implicitHeight
                    StateSwitch {
                        id: emailSwitch
                        objectName: "settings-event-email-" + (eventRow.row.eventType || "")
                        anchors.centerIn: parent
                        on: eventRow.row.emailEnabled === true
                        interactive: card.master.emailEnabled === true
                        tooltip: "Email for " + eventRow.label
                        Accessible.name: "Email notifications for " + eventRow.label
                        onToggleRequested: wanted => {
                            if (card.model) card.model.setEvent(eventRow.row.eventType, "email", wanted)
                        }
                    }
                }
                Item {
                    Layout.preferredWidth: 56
                    implicitHeight: pushSwitch.implicitHeight
                    StateSwitch {
                        id: pushSwitch
                        objectName: "settings-event-push-" + (eventRow.row.eventType || "")
                        anchors.centerIn: parent
                        on: eventRow.row.pushEnabled === true
                        interactive: card.master.pushEnabled === true
                        tooltip: "Push for " + eventRow.label
                        Accessible.name: "Push notifications for " + eventRow.label
                        onToggleRequested: wanted => {
                            if (card.model) card.model.setEvent(eventRow.row.eventType, "push", wanted)
                        }
                    }
                }
            }
        }
        Item {
            implicitHeight: 8
        }
        ColumnLayout {
            objectName: "settings-security-alerts-always-on"
            Layout.fillWidth: true
            spacing: 4
            RowLayout {
                Layout.fillWidth: true
                AppText {
                    Layout.fillWidth: true
                    text: "Security alerts"
                }
                AppText {
                    text: "Always on"
                    color: Theme.colors.onSurfaceVariant
                }
            }
            AppText {
                Layout.fillWidth: true
                text: "New-device sign-ins and encrypted-folder recovery are always sent by email and push."
                textStyle: Theme.text.bodySmall
                color: Theme.colors.onSurfaceVariant
                wrapMode: Text.WordWrap
            }
        }
    }
}

import QtQuick
import QtQuick.Layouts
import Larkspen
import Larkspen.Theme

// "Two-Factor Authentication": the user's status, set-up or switch-off, and for an
// administrator the rule that every new sign-in sets it up.
AppCard {
    id: card
    objectName: "settings-security-card"

    readonly property var cards: LarkspenApp.settingsCards
    property var model: cards ? cards.totpCard(card) : null
    readonly property bool enrolled: !!model && model.enrolled
    property Component disableBody: Component { DisableTotpBody {} }

    implicitHeight: column.implicitHeight + 2 * inset

    function showDisableTotpDialog() {
        const win = card.Window.window
        const host = win && win.contentItem ? win.contentItem : card
        const guard = guardComponent.createObject(host)
        const modal = Modals.showAppModal(host, disableBody, "Disable Two-Factor Authentication",
                                          { "preventDismiss": guard, "bodyProperties": { "guard": guard } })
        if (!modal) {
            guard.destroy()
            return null
        }
        modal.finished.connect(function () { guard.destroy() })
        return modal
    }
    property Component guardComponent: Component { DismissGuard {} }

    ColumnLayout {
        id: column
        width: parent.width
        spacing: 12

        RowLayout {
            Layout.fillWidth: true
            spacing: 12
            IconAvatar {
                icon: "shield"
                square: true
            }
            AppText {
                Layout.fillWidth: true
                text: "Two-Factor Authentication"
                textStyle: Theme.text.titleMedium
                elide: Text.ElideRight
            }
            StatusChip {
                objectName: "settings-totp-status-chip"
                label: card.enrolled ? "Enabled" : "Disabled"
                tone: card.enrolled ? AppStatusTone.Success : AppStatusTone.Neutral
            }
        }
        AppText {
            objectName: "settings-totp-text"
            Layout.fillWidth: true
            text: card.enrolled ? "A code from your authenticator app is required when signing in."
                                : "Add a code from an authenticator app as a second step when signing in."
            color: Theme.colors.onSurfaceVariant
            wrapMode: Text.WordWrap
        }
        DestructiveButton {
            objectName: "settings-totp-disable-btn"
            visible: card.enrolled
            label: "Disable"
            onTapped: card.showDisableTotpDialog()
        }
        PrimaryButton {
            objectName: "settings-totp-enable-btn"
            visible: !card.enrolled
            label: "Set Up"
            onTapped: if (LarkspenApp.router) LarkspenApp.router.push("/totp-setup")
        }
        Rectangle {
            Layout.fillWidth: true
            visible: !!card.model && card.model.admin
            height: 1
            color: Theme.colors.outlineVariant
        }
        RowLayout {
            Layout.fillWidth: true
            visible: !!card.model && card.model.admin
            spacing: 12
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2
                AppText {
                    Layout.fillWidth: true
                    text: "Require for everyone"
                }
                AppText {
                    Layout.fillWidth: true
                    text: "New sign-ins must set up two-factor authentication"
                    textStyle: Theme.text.bodySmall
                    color: Theme.colors.onSurfaceVariant
                    wrapMode: Text.WordWrap
                }
            }
            StateSwitch {
                objectName: "settings-totp-require-switch"
                on: !!card.model && card.model.required
                onToggleRequested: wanted => { if (card.model) card.model.setRequired(wanted) }
            }
        }
    }
}

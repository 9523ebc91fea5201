import QtQuick
import Larkspen
import Larkspen.Theme

// The screen of /totp-verify: an authenticator code, or one of the saved backup
// codes, finishes the pending sign-in. It never navigates on success.
Item {
    id: page
    objectName: "totp-verify-screen"

    property var route: null
    readonly property var flow: LarkspenApp.totpVerifyFlow(page)
    readonly property var flowState: flow.state
    readonly property bool backupMode: flowState.backupMode

    function verify() {
        page.flow.verify(codeBoxes.text, backupField.text);
    }

    AuthScaffold {
        anchors.fill: parent
        subtitle: "Confirm it is you to finish signing in."

        child: Column {
            id: content
            spacing: 16

            Rectangle {
                objectName: "totp-verify-badge"
                anchors.horizontalCenter: parent.horizontalCenter
                width: 64
                height: 64
                radius: 32
                color: Theme.withAlpha(Theme.colors.primary, 0.12)
                AppIcon {
                    anchors.centerIn: parent
                    glyph: "shield_outlined"
                    size: 32
                    color: Theme.colors.primary
                }
            }
            AppText {
                width: content.width
                text: "Two-factor verification"
                textStyle: Theme.text.headlineSmall
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
            }
            AppText {
                objectName: "totp-verify-lead"
                width: content.width
                text: page.backupMode ? "Enter one of your saved backup codes."
                                      : "Enter the 6-digit code from your authenticator app."
                textStyle: Theme.text.bodyMedium
                color: Theme.colors.onSurfaceVariant
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
            }
            // Both inputs stay alive, so switching keeps what was typed in each.
            AppTextField {
                id: backupField
                objectName: "totp-verify-backup-field"
                visible: page.backupMode
                width: content.width
                label: "Backup code"
                hint: "e.g. ABCD1234"
                enabled: !page.flowState.busy
                onEdited: page.flow.clearError()
                onSubmitted: page.verify()
            }
            OtpBoxesInput {
                id: codeBoxes
                objectName: "totp-verify-code-field"
                visible: !page.backupMode
                anchors.horizontalCenter: parent.horizontalCenter
                width: Math.min(content.width, implicitWidth)
                enabled: !page.flowState.busy
                onChanged: page.flow.clearError()
                onSubmitted: page.verify()
            }
            AppText {
                objectName: "totp-verify-error"
                visible: page.flowState.error !== ""
                width: content.width
                text: page.flowState.error
                textStyle: Theme.text.bodySmall
                color: Theme.colors.error
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
            }
            PrimaryButton {
                objectName: "totp-verify-submit"
                fullWidth: true
                label: page.flowState.busy ? "Verifying\u2026" : "Verify"
                enabled: !page.flowState.busy
                onTapped: page.verify()
            }
            AppTextButton {
                objectName: "totp-verify-toggle-backup"
                anchors.horizontalCenter: parent.horizontalCenter
                label: page.backupMode ? "Use my authenticator app instead" : "Use a backup code instead"
                enabled: !page.flowState.busy
                onTapped: {
                    page.flow.toggleBackupCode();
                    if (page.backupMode)
                        backupField.field.forceActiveFocus();
                    else
                        codeBoxes.field.forceActiveFocus();
                }
            }
            AppTextButton {
                objectName: "totp-verify-sign-out"
                anchors.horizontalCenter: parent.horizontalCenter
                label: "Sign out and start over"
                enabled: !page.flowState.busy
                onTapped: page.flow.signOut()
            }
        }
    }
}

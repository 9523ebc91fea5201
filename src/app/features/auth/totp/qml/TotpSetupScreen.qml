import QtQuick
import Larkspen
import Larkspen.Theme

// The screen of /totp-setup: enrolment in two-factor authentication (the secret as a
// QR code and as text, a first code, the backup codes) and, when the sign-in forced
// it, the first sign-in code. Back navigation is refused while the backup codes are
// shown and not yet marked as saved.
Item {
    id: page
    objectName: "totp-setup-screen"

    property var route: null
    readonly property var flow: LarkspenApp.totpSetupFlow(page)
    readonly property var flowState: flow.state
    readonly property string phase: flowState.phase

    // Asked by the router before every pop.
    function canPop() {
        return page.flow.canLeave();
    }
    function leaveBackupCodes() {
        if (page.flow.leaveBackupCodes() && LarkspenApp.router.canPop())
            LarkspenApp.router.pop();
    }

    Component.onCompleted: KitServices.atEndOfFrame(page, function () {
        page.flow.load();
    })

    AuthScaffold {
        anchors.fill: parent
        subtitle: "Set up two-factor authentication."

        child: Loader {
            id: phaseView
            sourceComponent: page.phase === "error" ? errorPhase
                           : page.phase === "enterCode" ? enterCodePhase
                           : page.phase === "backupCodes" ? backupCodesPhase
                           : page.phase === "finishLogin" ? finishPhase
                           : loadingPhase
            height: item ? item.implicitHeight : 0
        }
    }

    Component {
        id: loadingPhase
        Item {
            objectName: "totp-setup-loading"
            width: phaseView.width
            implicitHeight: 120
            AppLoadingIndicator {
                anchors.centerIn: parent
            }
        }
    }

    Component {
        id: errorPhase
        Column {
            width: phaseView.width
            spacing: 16
            AppText {
                objectName: "totp-setup-load-error"
                width: parent.width
                text: page.flowState.error
                textStyle: Theme.text.bodyMedium
                color: Theme.colors.error
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
            }
            PrimaryButton {
                objectName: "totp-setup-retry"
                fullWidth: true
                label: "Try again"
                onTapped: page.flow.load()
            }
            AppTextButton {
                objectName: "totp-setup-sign-out"
                visible: page.flow.forced
                anchors.horizontalCenter: parent.horizontalCenter
                label: "Sign out and start over"
                onTapped: page.flow.signOut()
            }
        }
    }

    Component {
        id: enterCodePhase
        Column {
            width: phaseView.width
            spacing: 16
            AppText {
                width: parent.width
                text: "Scan with your authenticator app"
                textStyle: Theme.text.titleLarge
                weight: 700
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
            }
            QrCodeView {
                objectName: "totp-setup-qr"
                anchors.horizontalCenter: parent.horizontalCenter
                text: page.flowState.otpauthUrl
                size: 200
            }
            AppText {
                width: parent.width
                text: "Or enter this key manually"
                textStyle: Theme.text.bodyMedium
                color: Theme.colors.onSurfaceVariant
                horizontalAlignment: Text.AlignHCenter
            }
            AppCard {
                width: parent.width
                inset: 12
                Item {
                    width: phaseView.width - 24
                    height: 40
                    TabularText {
                        objectName: "totp-setup-manual-key"
                        anchors.left: parent.left
                        anchors.leftMargin: 4
                        anchors.right: copyKey.left
                        anchors.verticalCenter: parent.verticalCenter
                        text: page.flowState.secret
                        textStyle: Theme.text.titleMedium
                    }
                    AppIconButton {
                        id: copyKey
                        objectName: "totp-setup-copy-key"
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        icon: "content_copy"
                        tooltip: "Copy key"
                        onTapped: page.flow.copyManualKey()
                    }
                }
            }
            AppText {
                width: parent.width
                text: "Enter the 6-digit code your app now shows"
                textStyle: Theme.text.bodyMedium
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
            }
            OtpBoxesInput {
                id: confirmBoxes
                objectName: "totp-setup-confirm-field"
                anchors.horizontalCenter: parent.horizontalCenter
                width: Math.min(parent.width, implicitWidth)
                enabled: !page.flowState.busy
                onChanged: page.flow.clearError()
                onSubmitted: page.flow.confirm(confirmBoxes.text)
            }
            AppText {
                objectName: "totp-setup-error"
                visible: page.flowState.error !== ""
                width: parent.width
                text: page.flowState.error
                textStyle: Theme.text.bodySmall
                color: Theme.colors.error
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
            }
            PrimaryButton {
                objectName: "totp-setup-confirm-submit"
                fullWidth: true
                label: page.flowState.busy ? "Confirming\u2026" : "Confirm"
                enabled: !page.flowState.busy
                onTapped: page.flow.confirm(confirmBoxes.text)
            }
        }
    }

    Component {
        id: backupCodesPhase
        Column {
            width: phaseView.width
            spacing: 16
            AppText {
                width: parent.width
                text: "Save your backup codes"
                textStyle: Theme.text.titleLarge
                weight: 700
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
            }
            AppText {
                width: parent.width
                text: "Each code works once, in place of your authenticator app. They are shown only this one time."
                textStyle: Theme.text.bodyMedium
                color: Theme.colors.onSurfaceVariant
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
            }
            AppCard {
                width: parent.width
                inset: 16
                Column {
                    objectName: "totp-setup-backup-codes"
                    width: phaseView.width - 32
                    spacing: 6
                    Repeater {
                        model: page.flowState.backupCodes
                        TabularText {
                            required property string modelData
                            anchors.horizontalCenter: parent.horizontalCenter
                            text: modelData
                            textStyle: Theme.text.titleMedium
                        }
                    }
                }
            }
            SecondaryButton {
                objectName: "totp-setup-copy-backup-codes"
                fullWidth: true
                icon: "content_copy"
                label: "Copy all"
                onTapped: page.flow.copyAllBackupCodes()
            }
            Row {
                width: parent.width
                spacing: 4
                AppCheckbox {
                    id: savedBox
                    objectName: "totp-setup-saved-confirm"
                    checked: page.flowState.saved
                    onToggled: page.flow.setSaved(checked)
                }
                AppText {
                    anchors.verticalCenter: parent.verticalCenter
                    width: parent.width - savedBox.width - parent.spacing
                    text: "I saved these backup codes somewhere safe"
                    textStyle: Theme.text.bodyMedium
                    wrapMode: Text.Wrap
                    TapHandler {
                        onTapped: page.flow.setSaved(!page.flowState.saved)
                    }
                }
            }
            PrimaryButton {
                objectName: "totp-setup-backup-codes-continue"
                fullWidth: true
                label: page.flow.forced ? "Continue" : "Done"
                enabled: page.flowState.saved
                onTapped: page.leaveBackupCodes()
            }
        }
    }

    Component {
        id: finishPhase
        Column {
            width: phaseView.width
            spacing: 16
            AppText {
                width: parent.width
                text: "Finish signing in"
                textStyle: Theme.text.titleLarge
                weight: 700
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
            }
            AppText {
                width: parent.width
                text: "Two-factor authentication is set up. Enter a new code from your app to finish signing in."
                textStyle: Theme.text.bodyMedium
                color: Theme.colors.onSurfaceVariant
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
            }
            OtpBoxesInput {
                id: finishBoxes
                objectName: "totp-setup-finish-field"
                anchors.horizontalCenter: parent.horizontalCenter
                width: Math.min(parent.width, implicitWidth)
                enabled: !page.flowState.busy
                onChanged: page.flow.clearError()
                onSubmitted: page.flow.finishLogin(finishBoxes.text)
            }
            AppText {
                objectName: "totp-setup-finish-error"
                visible: page.flowState.error !== ""
                width: parent.width
                text: page.flowState.error
                textStyle: Theme.text.bodySmall
                color: Theme.colors.error
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
            }
            PrimaryButton {
                objectName: "totp-setup-finish-submit"
                fullWidth: true
                label: page.flowState.busy ? "Verifying\u2026" : "Verify"
                enabled: !page.flowState.busy
                onTapped: page.flow.finishLogin(finishBoxes.text)
            }
            AppTextButton {
                objectName: "totp-setup-finish-sign-out"
                anchors.horizontalCenter: parent.horizontalCenter
                label: "Sign out and start over"
                enabled: !page.flowState.busy
                onTapped: page.flow.signOut()
            }
        }
    }
}

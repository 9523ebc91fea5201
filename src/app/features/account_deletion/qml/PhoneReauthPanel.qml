import QtQuick
import Larkspen
import Larkspen.Theme

// The body of the "Confirm your phone" modal: confirms the account's phone in the
// browser (the desktop) or with a texted code, and closes the modal with true.
Column {
    id: panel
    objectName: "phone-reauth-panel"
    property var modal: null
    // One model per panel: a result arriving after the panel went is dropped.
    readonly property var model: LarkspenApp.phoneReauth(panel)
    spacing: 16

    Connections {
        target: panel.model
        function onConfirmed() { if (panel.modal) panel.modal.done(true) }
    }

    AppText {
        objectName: "reauth-handoff-text"
        visible: panel.model.mode === "handoff"
        width: parent.width
        wrapMode: Text.Wrap
        color: Theme.colors.onSurfaceVariant
        text: panel.model.handoffMessage
    }

    AppText {
        objectName: "reauth-explanation"
        visible: panel.model.mode !== "handoff"
        width: parent.width
        wrapMode: Text.Wrap
        color: Theme.colors.onSurfaceVariant
        text: panel.model.mode === "browser"
              ? "To delete your account we need to confirm your phone. We will open a browser window so you can enter a code."
              : panel.model.codeSent ? "Enter the code from the text message."
                                     : "To delete your account we will text a code to the phone number on your account."
    }
    AppText {
        objectName: "reauth-error"
        visible: panel.model.error !== ""
        width: parent.width
        wrapMode: Text.Wrap
        color: Theme.colors.error
        text: panel.model.error
    }

    PrimaryButton {
        objectName: "reauth-browser"
        visible: panel.model.mode === "browser"
        fullWidth: true
        label: panel.model.busy ? "Waiting\u2026" : "Continue in browser"
        enabled: !panel.model.busy
        onTapped: panel.model.continueInBrowser()
    }

    HumanCheck {
        visible: false
        onToken: t => panel.model.humanCheckPassed(t)
        onExpired: panel.model.humanCheckExpired()
    }
    PrimaryButton {
        objectName: "reauth-send"
        visible: panel.model.mode === "code" && !panel.model.codeSent
        fullWidth: true
        label: panel.model.busy ? "Sending\u2026" : "Send code"
        enabled: panel.model.sendEnabled
        onTapped: panel.model.sendCode()
    }

    Loader {
        active: panel.model.mode === "code" && panel.model.codeSent
        visible: active
        width: parent.width
        sourceComponent: Column {
            width: parent ? parent.width : 0
            spacing: 16
            OtpBoxesInput {
                id: code
                objectName: "reauth-code"
                anchors.horizontalCenter: parent.horizontalCenter
                enabled: !panel.model.busy
                onSubmitted: t => panel.model.confirmCode(t)
            }
            PrimaryButton {
                objectName: "reauth-confirm"
                fullWidth: true
                label: panel.model.busy ? "Checking\u2026" : "Confirm code"
                enabled: !panel.model.busy
                onTapped: panel.model.confirmCode(code.text)
            }
        }
    }
}

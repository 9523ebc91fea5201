import QtQuick
import Larkspen
import Larkspen.Theme

// Phone-based recovery: confirm the account's phone, join both escrow halves into
// the key, choose a new passphrase. completed() runs the holder's completion action.
Column {
    id: panel
    objectName: "e2ee-phone-panel"
    signal completed()
    // One model per panel: a result arriving after the panel went only locks.
    readonly property var model: LarkspenApp.e2eePhoneRecovery(panel)
    readonly property string phase: model ? model.phase : "phone"
    readonly property string mode: model ? model.mode : "browser"
    readonly property bool busy: model ? model.busy : false
    readonly property string error: model ? model.error : ""
    spacing: 16

    Connections {
        target: panel.model
        function onCompleted() { panel.completed() }
    }

    component ErrorLine: AppText {
        // The phase's key of the line.
        property string key
        objectName: key
        visible: panel.error !== ""
        width: parent ? parent.width : 0
        wrapMode: Text.Wrap
        color: Theme.colors.error
        text: panel.error
    }

    // A client served from a NAS's own address: only the hand-off to the phone step.
    AppText {
        objectName: "e2ee-phone-handoff"
        visible: panel.mode === "handoff"
        width: parent.width
        wrapMode: Text.Wrap
        text: panel.model ? panel.model.handoffMessage : ""
    }

    Column {
        objectName: "e2ee-phone-browser"
        visible: panel.mode === "browser" && panel.phase === "phone"
        width: parent.width
        spacing: 16
        AppText {
            width: parent.width
            wrapMode: Text.Wrap
            color: Theme.colors.onSurfaceVariant
            text: "We will open a browser window so you can confirm your phone number with a code."
        }
        ErrorLine { key: "e2ee-phone-browser-error" }
        PrimaryButton {
            objectName: "e2ee-phone-continue"
            fullWidth: true
            label: panel.busy ? "Waiting\u2026" : "Continue in browser"
            enabled: !panel.busy
            onTapped: panel.model.continueInBrowser()
        }
    }

    Column {
        objectName: "e2ee-phone-send-step"
        visible: panel.mode === "code" && panel.phase === "phone"
        width: parent.width
        spacing: 16
        AppText {
            width: parent.width
            wrapMode: Text.Wrap
            color: Theme.colors.onSurfaceVariant
            text: "We will text a code to the phone number on your account."
        }
        AppText {
            objectName: "e2ee-phone-number"
            width: parent.width
            textStyle: Theme.text.titleMedium
            text: panel.model ? panel.model.shownPhone : "\u2026"
        }
        ErrorLine { key: "e2ee-phone-send-error" }
        HumanCheck {
            onToken: t => panel.model.humanCheckPassed(t)
            onExpired: panel.model.humanCheckExpired()
        }
        PrimaryButton {
            objectName: "e2ee-phone-send"
            fullWidth: true
            label: panel.busy ? "Sending\u2026" : "Send code"
            enabled: panel.model ? panel.model.sendEnabled : false
            onTapped: panel.model.sendCode()
        }
    }

    Loader {
        active: panel.mode !== "handoff" && (panel.phase === "code" || panel.phase === "working")
        visible: active
        width: parent.width
        sourceComponent: Column {
            width: parent ? parent.width : 0
            spacing: 16
            AppText {
                width: parent.width
                wrapMode: Text.Wrap
                color: Theme.colors.onSurfaceVariant
                text: "Enter the code from the text message."
            }
            OtpBoxesInput {
                id: code
                objectName: "e2ee-phone-code"
                anchors.horizontalCenter: parent.horizontalCenter
                enabled: !panel.busy
                onSubmitted: t => panel.model.submitCode(t)
            }
            ErrorLine { key: "e2ee-phone-code-error" }
            PrimaryButton {
                objectName: "e2ee-phone-confirm"
                fullWidth: true
                label: panel.busy ? "Checking\u2026" : "Confirm code"
                enabled: !panel.busy
                onTapped: panel.model.submitCode(code.text)
            }
        }
    }

    Column {
        objectName: "e2ee-phone-new-passphrase"
        visible: panel.phase === "newPassphrase"
        width: parent.width
        spacing: 16
        AppText {
            width: parent.width
            textStyle: Theme.text.titleMedium
            text: "Phone confirmed"
        }
        AppText {
            objectName: "e2ee-phone-new-text"
            width: parent.width
            wrapMode: Text.Wrap
            color: Theme.colors.onSurfaceVariant
            text: panel.model && panel.model.recoveryReEnabled
                  ? "Choose a new passphrase. The recovery code you just used has been replaced with a fresh one."
                  : "Choose a new passphrase."
        }
        AppText {
            objectName: "e2ee-phone-turn-on-again"
            visible: panel.model ? !panel.model.recoveryReEnabled : false
            width: parent.width
            wrapMode: Text.Wrap
            color: Theme.colors.onSurfaceVariant
            text: "Phone recovery needs to be turned on again in Settings."
        }
        AppTextField {
            id: newPassphrase
            objectName: "e2ee-phone-passphrase-field"
            width: parent.width
            label: "New passphrase"
            obscure: true
            onSubmitted: if (!panel.busy) panel.model.saveNewPassphrase(newPassphrase.text)
        }
        ErrorLine { key: "e2ee-phone-save-error" }
        PrimaryButton {
            objectName: "e2ee-phone-save"
            fullWidth: true
            label: panel.busy ? "Saving\u2026" : "Save new passphrase"
            enabled: !panel.busy
            onTapped: panel.model.saveNewPassphrase(newPassphrase.text)
        }
    }
}

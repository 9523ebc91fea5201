import QtQuick
import Larkspen
import Larkspen.Theme

// The body of the "Unlock Encryption" modal: the passphrase, the recovery phrase,
// the offer of a new passphrase after a phrase unlock, and phone recovery. Closes its
// modal with "unlocked" or "setUp".
Column {
    id: dialog
    objectName: "e2ee-unlock-dialog"
    property var modal: null
    // One model per dialog: whatever arrives after the dialog went is dropped.
    readonly property var model: LarkspenApp.e2eeUnlock(dialog)
    readonly property string mode: model ? model.mode : "passphrase"
    readonly property bool busy: model ? model.busy : false
    readonly property string error: model ? model.error : ""
    readonly property bool notSetUp: model ? model.notSetUp : false
    spacing: 16

    Connections {
        target: dialog.model
        function onFinished(result) { if (dialog.modal) dialog.modal.done(result) }
        function onForgotOptionsReady(options) {
            const sheet = Modals.showChoiceSheet(dialog, "Forgot your passphrase?", options)
            if (!sheet) return
            sheet.finished.connect(choice => {
                if (dialog.model && choice !== undefined && choice !== null) dialog.model.chooseForgot(String(choice))
            })
        }
    }

    // The error line and, after "not set up", the way to set encryption up.
    component ErrorLine: Column {
        // The panel's prefix of the line's and the button's keys.
        property string key
        width: parent ? parent.width : 0
        spacing: 12
        visible: dialog.error !== ""
        AppText {
            objectName: parent.key + "-error"
            width: parent.width
            wrapMode: Text.Wrap
            color: Theme.colors.error
            text: dialog.error
        }
        PrimaryButton {
            objectName: parent.key + "-setup"
            visible: dialog.notSetUp
            fullWidth: true
            label: "Set up encryption"
            onTapped: if (dialog.modal) dialog.modal.done("setUp")
        }
    }

    // Passphrase.
    Column {
        objectName: "e2ee-passphrase-panel"
        visible: dialog.mode === "passphrase"
        width: parent.width
        spacing: 16
        AppTextField {
            id: passphrase
            objectName: "e2ee-passphrase-field"
            width: parent.width
            label: "Passphrase"
            obscure: true
            onEdited: dialog.model.edited()
            onSubmitted: if (!dialog.busy) dialog.model.unlockWithPassphrase(passphrase.text)
        }
        ErrorLine { key: "e2ee-passphrase" }
        PrimaryButton {
            objectName: "e2ee-unlock-button"
            fullWidth: true
            label: dialog.busy ? "Unlocking\u2026" : "Unlock"
            enabled: !dialog.busy
            onTapped: dialog.model.unlockWithPassphrase(passphrase.text)
        }
        AppTextButton {
            objectName: "e2ee-forgot-button"
            label: "Forgot your passphrase?"
            enabled: !dialog.busy
            onTapped: dialog.model.forgotPassphrase()
        }
    }

    // Recovery phrase.
    Column {
        objectName: "e2ee-recovery-panel"
        visible: dialog.mode === "recoveryPhrase"
        width: parent.width
        spacing: 16
        AppText {
            width: parent.width
            wrapMode: Text.Wrap
            color: Theme.colors.onSurfaceVariant
            text: "Enter your 24-word recovery phrase, separated by spaces."
        }
        AppTextField {
            id: phrase
            objectName: "e2ee-phrase-field"
            width: parent.width
            label: "Recovery phrase"
            onEdited: dialog.model.edited()
            onSubmitted: if (!dialog.busy) dialog.model.unlockWithRecoveryPhrase(phrase.text)
        }
        ErrorLine { key: "e2ee-phrase" }
        PrimaryButton {
            objectName: "e2ee-phrase-unlock-button"
            fullWidth: true
            label: dialog.busy ? "Unlocking\u2026" : "Unlock with recovery phrase"
            enabled: !dialog.busy
            onTapped: dialog.model.unlockWithRecoveryPhrase(phrase.text)
        }
        AppTextButton {
            objectName: "e2ee-use-passphrase-button"
            label: "Use passphrase instead"
            enabled: !dialog.busy
            onTapped: dialog.model.usePassphraseInstead()
        }
    }

    // The offer of a new passphrase after a phrase unlock.
    Column {
        objectName: "e2ee-offer-panel"
        visible: dialog.mode === "offerNewPassphrase"
        width: parent.width
        spacing: 16
        AppText {
            objectName: "e2ee-offer-title"
            width: parent.width
            wrapMode: Text.Wrap
            textStyle: Theme.text.titleMedium
            text: "Unlocked with your recovery phrase"
        }
        AppText {
            width: parent.width
            wrapMode: Text.Wrap
            color: Theme.colors.onSurfaceVariant
            text: "Set a new passphrase now, or skip and keep your old one (you will need the recovery phrase again next time)."
        }
        StatusBanner {
            objectName: "e2ee-offer-warning"
            width: parent.width
            icon: "warning"
            tone: AppStatusTone.Warning
            message: "Larkspen cannot check whether this was the right recovery phrase \u2014 only that it was a validly formed one. If it was the wrong phrase, saving a new passphrase now replaces your real encryption key with this one, and your files become permanently unreadable. If you are not sure, skip for now."
        }
        AppTextField {
            id: newPassphrase
            objectName: "e2ee-new-passphrase-field"
            width: parent.width
            label: "New passphrase"
            obscure: true
            onSubmitted: if (!dialog.busy) dialog.model.saveNewPassphrase(newPassphrase.text)
        }
        AppText {
            objectName: "e2ee-offer-error"
            visible: dialog.error !== ""
            width: parent.width
            wrapMode: Text.Wrap
            color: Theme.colors.error
            text: dialog.error
        }
        PrimaryButton {
            objectName: "e2ee-save-button"
            fullWidth: true
            label: dialog.busy ? "Saving\u2026" : "Save new passphrase"
            enabled: !dialog.busy
            onTapped: dialog.model.saveNewPassphrase(newPassphrase.text)
        }
        AppTextButton {
            objectName: "e2ee-skip-button"
            label: "Skip for now"
            enabled: !dialog.busy
            onTapped: dialog.model.skipNewPassphrase()
        }
    }

    Loader {
        active: dialog.mode === "phoneRecovery"
        visible: active
        width: parent.width
        sourceComponent: E2eePhoneRecoveryPanel {
            width: parent ? parent.width : 0
            onCompleted: if (dialog.model) dialog.model.phoneRecovered()
        }
    }
}

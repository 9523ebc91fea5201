import QtQuick
import Larkspen
import Larkspen.Theme

// The body of the "Change Passphrase" modal: one hidden field; closes its modal once
// the new passphrase is saved.
Column {
    id: dialog
    objectName: "e2ee-change-dialog"
    property var modal: null
    // One model per dialog: a result after the dialog went is dropped with it.
    readonly property var model: LarkspenApp.e2eeChangePassphrase(dialog)
    readonly property bool saving: model ? model.saving : false
    readonly property string error: model ? model.error : ""
    spacing: 16

    Connections {
        target: dialog.model
        function onSaved() { if (dialog.modal) dialog.modal.done(true) }
    }
    Component.onDestruction: field.text = ""

    AppTextField {
        id: field
        objectName: "e2ee-new-passphrase"
        width: parent.width
        label: "New passphrase"
        obscure: true
        onSubmitted: if (!dialog.saving) dialog.model.submit(field.text)
    }
    AppText {
        objectName: "e2ee-change-error"
        visible: dialog.error !== ""
        width: parent.width
        wrapMode: Text.Wrap
        color: Theme.colors.error
        text: dialog.error
    }
    PrimaryButton {
        objectName: "e2ee-save-passphrase"
        fullWidth: true
        label: dialog.saving ? "Saving\u2026" : "Save new passphrase"
        enabled: !dialog.saving
        onTapped: dialog.model.submit(field.text)
    }
}

import QtQuick
import Larkspen.Theme

// The album password form of the "Enter password" modal; the modal closes once the
// NAS took the password, and stays open with the refusal's copy otherwise.
Column {
    id: body
    objectName: "album-import-password-form"
    property var form: null
    spacing: 16

    function submit(text) {
        if (body.form && !body.form.busy)
            body.form.submit(text);
    }

    AppTextField {
        id: field
        objectName: "album-import-password-field"
        width: parent.width
        label: "Album password"
        obscure: true
        errorText: body.form ? body.form.errorText : ""
        onSubmitted: text => body.submit(text)
    }
    PrimaryButton {
        objectName: "album-import-password-submit"
        fullWidth: true
        label: "Continue"
        enabled: field.text !== ""
        busy: !!body.form && body.form.busy
        onTapped: body.submit(field.text)
    }
}

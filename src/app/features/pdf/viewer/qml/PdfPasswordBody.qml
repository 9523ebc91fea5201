import QtQuick
import Larkspen.Theme

// The password dialog's body: "Password" above a one-line field that hides what is
// typed; Enter submits the text as "Unlock" does.
Item {
    id: body
    property var modal: null
    readonly property string text: field.text

    implicitWidth: 400
    implicitHeight: field.implicitHeight

    AppTextField {
        id: field
        objectName: "pdfPasswordField"
        width: parent.width
        label: "Password"
        labelAbove: true
        obscure: true
        onSubmitted: text => { if (body.modal) body.modal.done(text) }
        Component.onCompleted: field.field.forceActiveFocus()
    }
}

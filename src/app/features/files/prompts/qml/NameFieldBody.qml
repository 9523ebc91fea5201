import QtQuick
import Larkspen.Theme

// The body of a one-name dialog: a focused field. Enter does not submit: only the
// dialog's primary action does.
Item {
    id: body
    property var modal: null
    property string fieldKey
    property string hint
    property string initialText
    readonly property string text: field.text

    implicitWidth: 400
    implicitHeight: field.implicitHeight

    AppTextField {
        id: field
        objectName: body.fieldKey
        width: parent.width
        hint: body.hint
        text: body.initialText
        Component.onCompleted: field.field.forceActiveFocus()
    }
}

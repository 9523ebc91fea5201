import QtQuick
import QtQuick.Layouts
import Larkspen.Theme

// The content of "Name your NAS": the name field, the error of the last try and the
// two buttons, the only way the popup closes.
Column {
    id: body
    objectName: "rename-nas-body"

    property var modal: null
    property string deviceName
    // The save logic (RenameNasForm), handed in with the name.
    property var form: null
    readonly property bool busy: !!form && form.busy

    width: parent ? parent.width : 400
    spacing: 16

    onDeviceNameChanged: nameField.text = deviceName

    // A pop request never closes it (Escape and back included).
    function canPop() {
        return false
    }

    function save() {
        if (body.form && !body.busy)
            body.form.save(nameField.text)
    }

    Connections {
        target: body.form
        function onSaved() {
            if (body.modal)
                body.modal.done(true)
        }
    }

    AppText {
        width: parent.width
        wrapMode: Text.WordWrap
        text: "Give your NAS a name you will recognize. You can change this later from Settings."
    }
    AppTextField {
        id: nameField
        objectName: "rename-nas-field"
        width: parent.width
        label: "Device name"
        maxLength: body.form ? body.form.maxLength : 100
        field.enabled: !body.busy
        onEdited: if (body.form) body.form.clearError()
        onSubmitted: body.save()
    }
    StatusBanner {
        objectName: "rename-nas-error"
        width: parent.width
        visible: !!body.form && body.form.error !== ""
        tone: AppStatusTone.Danger
        icon: "error_outline"
        message: body.form ? body.form.error : ""
    }
    Row {
        anchors.right: parent.right
        spacing: 8
        SecondaryButton {
            objectName: "rename-nas-skip-btn"
            label: "Keep this name"
            enabled: !body.busy
            onTapped: if (body.modal) body.modal.done(true)
        }
        PrimaryButton {
            objectName: "rename-nas-save-btn"
            label: body.busy ? "Saving…" : "Save"
            enabled: !body.busy
            onTapped: body.save()
        }
    }
}

import QtQuick
import QtQuick.Layouts
import Larkspen
import Larkspen.Theme

// "Disable Two-Factor Authentication": a code, then the switch-off. While it runs the
// field's submit, "Cancel" and the button do nothing and the modal stays.
ColumnLayout {
    id: body
    objectName: "totp-disable-body"

    property var modal: null
    property QtObject guard: null
    readonly property var cards: LarkspenApp.settingsCards
    property var content: cards ? cards.disableTotp(body) : null
    readonly property bool busy: !!content && content.busy

    width: parent ? parent.width : 0
    spacing: 16

    onBusyChanged: if (guard) guard.value = busy

    function disable() {
        if (body.content && !body.busy) body.content.disable(codeField.text)
    }

    Connections {
        target: body.content
        function onCloseRequested() {
            if (body.guard) body.guard.value = false
            if (body.modal) body.modal.done(true)
        }
    }

    AppText {
        Layout.fillWidth: true
        text: "Enter a code from your authenticator app, or a backup code, to turn off two-factor authentication."
        wrapMode: Text.WordWrap
    }
    AppTextField {
        id: codeField
        objectName: "totp-disable-code-field"
        Layout.fillWidth: true
        label: "Code"
        hint: "6-digit code or backup code"
        errorText: body.content ? body.content.errorText : ""
        onSubmitted: body.disable()
    }
    RowLayout {
        Layout.alignment: Qt.AlignRight
        spacing: 8
        AppTextButton {
            objectName: "totp-disable-cancel"
            label: "Cancel"
            onTapped: if (!body.busy && body.modal) body.modal.done(undefined)
        }
        DestructiveButton {
            objectName: "totp-disable-confirm"
            label: body.busy ? "Disabling…" : "Disable"
            onTapped: body.disable()
        }
    }
}

import QtQuick
import Larkspen.Theme
import Larkspen.Setup

// The first step of both wizards: the administrator's name and e-mail address. The
// checks show once the step was tried (`checked`).
Column {
    id: fields

    property bool checked: false
    property alias name: nameField.text
    property alias email: emailField.text

    // Both fields' checks; true when both pass.
    function validate() {
        const nameOk = nameField.validate();
        const emailOk = emailField.validate();
        return nameOk && emailOk;
    }

    spacing: 16

    AppTextField {
        id: nameField
        objectName: "setup-admin-name"
        width: fields.width
        label: "Admin name"
        validator: function (value) {
            return fields.checked ? SetupRules.nameError(value) : "";
        }
    }
    AppTextField {
        id: emailField
        objectName: "setup-admin-email"
        width: fields.width
        label: "Admin email"
        inputMethodHints: Qt.ImhEmailCharactersOnly
        validator: function (value) {
            return fields.checked ? SetupRules.emailError(value) : "";
        }
    }
}

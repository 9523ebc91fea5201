import QtQuick
import Larkspen
import Larkspen.Theme

// The phone step's form: a country code and a national number, checked, then a code
// texted to it; on success the code screen opens. It keeps its own flow, which goes
// with the form.
Column {
    id: form
    objectName: "phone-entry-form"

    readonly property var flow: LarkspenApp.phoneEntryFlow(form)
    readonly property var flowState: flow.state
    // The number's check shows once a send was tried.
    property bool checked: false

    function send() {
        form.checked = true;
        if (form.flowState.sending || form.flowState.blocked || numberField.validationError !== "")
            return;
        form.flow.send(codeField.text, numberField.text);
    }

    spacing: 16

    AppText {
        width: parent.width
        text: "Phone verification is required for all accounts."
        textStyle: Theme.text.bodyMedium
        color: Theme.colors.onSurfaceVariant
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
    }

    Row {
        width: parent.width
        spacing: 12

        AppTextField {
            id: codeField
            objectName: "country-code-field"
            width: 96
            label: "Code"
            text: "+91"
            inputMethodHints: Qt.ImhDialableCharactersOnly
            // Every change re-cuts the number to what the new code allows.
            onTextChanged: {
                if (!form.flow || !numberField)
                    return;
                const cut = form.flow.setCountryCode(text, numberField.text);
                if (cut !== numberField.text)
                    numberField.text = cut;
            }
            onSubmitted: numberField.field.forceActiveFocus()
        }
        AppTextField {
            id: numberField
            objectName: "phone-field"
            width: parent.width - codeField.width - parent.spacing
            label: "Phone number"
            inputMethodHints: Qt.ImhDialableCharactersOnly
            validator: function (value) {
                return form.checked ? form.flow.numberError(codeField.text, value) : "";
            }
            onEdited: value => {
                const shown = form.flow.formatNumber(value, field.cursorPosition);
                if (shown.text !== text) {
                    text = shown.text;
                    field.cursorPosition = shown.cursor;
                }
            }
            onSubmitted: form.send()
        }
    }

    HumanCheck {
        onToken: value => form.flow.humanCheckPassed(value)
        onExpired: form.flow.humanCheckCleared()
    }

    PrimaryButton {
        objectName: "phone-submit"
        fullWidth: true
        label: form.flowState.sending ? "Sending\u2026" : "Send code"
        enabled: !form.flowState.sending && !form.flowState.blocked
        onTapped: form.send()
    }
}

import QtQuick
import Larkspen.Theme

// The dialog naming what was handed over and cannot be shown: its title, the body's
// sentences in the medium body style, one primary "OK". Shown on the root page.
QtObject {
    id: refusal
    // The page the dialog is shown on.
    property Item context: null

    property Component body: Component {
        AppText {
            objectName: "incoming-refusal-body"
            textStyle: Theme.text.bodyMedium
            wrapMode: Text.Wrap
        }
    }
    property Component okAction: Component {
        PrimaryButton {
            property var modal: null
            objectName: "incoming-refusal-ok"
            label: "OK"
            onTapped: modal.done(true)
        }
    }

    // The open modal; none without a page to show it on.
    function show(title, text) {
        if (!context) return null
        return Modals.showAppModal(context, body, title, {
            "actions": [okAction],
            "bodyProperties": { "text": text }
        })
    }
}

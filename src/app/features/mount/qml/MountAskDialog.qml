import QtQuick
import Larkspen.Theme

// The "Mount as Drive?" question. It registers itself as the prompt's host (the root
// window holds it); the prompt calls ask() and gets the answer through answer():
// true for "Mount", false for "Not now" and for any other close.
Item {
    id: dialog
    objectName: "mount-ask-host"

    // The prompt it shows the question for (LarkspenApp.mountAsk).
    property var prompt: null

    function ask(id, title, message) {
        const modal = Modals.showAppModal(dialog, body, title, {
            "actions": [declineAction, confirmAction],
            "bodyProperties": { "message": message }
        })
        if (!modal) {
            dialog.prompt.answer(id, false)
            return
        }
        modal.finished.connect(result => dialog.prompt.answer(id, result === true))
    }

    property Component body: Component {
        AppText {
            property string message
            objectName: "mount-ask-message"
            text: message
            textStyle: Theme.text.bodyMedium
            wrapMode: Text.Wrap
        }
    }
    property Component declineAction: Component {
        AppTextButton {
            property var modal: null
            objectName: "mount-ask-decline"
            label: "Not now"
            onTapped: modal.done(false)
        }
    }
    property Component confirmAction: Component {
        PrimaryButton {
            property var modal: null
            objectName: "mount-ask-confirm"
            label: "Mount"
            onTapped: modal.done(true)
        }
    }

    onPromptChanged: if (prompt) prompt.host = dialog
    Component.onCompleted: if (prompt) prompt.host = dialog
    Component.onDestruction: if (prompt && prompt.host === dialog) prompt.host = null
}

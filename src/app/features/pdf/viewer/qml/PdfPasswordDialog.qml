import QtQuick
import Larkspen.Theme

// "Password required": the callback gets the typed text on "Unlock" or Enter (which
// may be empty), undefined on "Cancel" and on any other close.
QtObject {
    id: dialog

    property Component body: Component { PdfPasswordBody {} }
    property Component cancelAction: Component {
        SecondaryButton {
            property var modal: null
            objectName: "pdfPasswordCancel"
            label: "Cancel"
            onTapped: modal.done(undefined)
        }
    }
    property Component unlockAction: Component {
        PrimaryButton {
            property var modal: null
            objectName: "pdfPasswordUnlock"
            label: "Unlock"
            onTapped: modal.done(modal.bodyItem.text)
        }
    }

    function open(context, callback) {
        const modal = Modals.showAppModal(context, body, "Password required", {
            "actions": [cancelAction, unlockAction]
        })
        modal.finished.connect(result => callback(result))
        return modal
    }
}

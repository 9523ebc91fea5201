import QtQuick
import Larkspen.Theme

// Asks before a change that would leave this device, away from home, with no way back
// to its NAS: `ask` calls `answer(true)` at once when the change cuts nothing off,
// else shows the question; only "Turn off" answers true, any other close false.
// The tab's switches and the custom-domain and free-address sections use it.
QtObject {
    id: confirm

    property Component body: Component {
        AppText {
            objectName: "remote-access-confirm-text"
            width: 480
            text: "You are away from home. Turning this off leaves no way to reach your NAS until you are back on its network."
            textStyle: Theme.text.bodyMedium
            wrapMode: Text.Wrap
        }
    }
    property Component cancelAction: Component {
        AppTextButton {
            property var modal: null
            objectName: "remote-access-confirm-cancel"
            label: "Cancel"
            onTapped: modal.done(false)
        }
    }
    property Component turnOffAction: Component {
        DestructiveButton {
            property var modal: null
            objectName: "remote-access-confirm-turn-off"
            label: "Turn off"
            onTapped: modal.done(true)
        }
    }

    // `model`: the tab's model; `changes`: the proposed switches ({"p2pEnabled": false}).
    function ask(context, model, changes, answer) {
        if (!model || !model.cutsThisDeviceOff(changes)) {
            answer(true)
            return null
        }
        const modal = Modals.showAppModal(context, body, "Turn off the last way in from outside?", {
            "actions": [cancelAction, turnOffAction]
        })
        if (!modal) {
            answer(false)
            return null
        }
        modal.finished.connect(function (result) { answer(result === true) })
        return modal
    }
}

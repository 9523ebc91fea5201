import QtQuick
import Larkspen.Theme

// The pop-up offering an administrator the release the active NAS found: shown on the
// page given as context whenever the tag of `popupTag` changes to a tag (never for
// the tag it holds when the pop-up is made). Neither button waits for the controller.
QtObject {
    id: popup
    // The page the modal is shown on.
    property Item context: null
    // The update controller and its pop-up tag (LarkspenApp.update, LarkspenApp.updatePopup).
    property QtObject controller: null
    property QtObject popupTag: null
    // The modal on screen, if any.
    property QtObject modal: null

    property Component body: Component {
        Column {
            objectName: "update-popup-body"
            property var status: ({})
            spacing: 8
            AppText {
                objectName: "update-popup-message"
                width: parent.width
                wrapMode: Text.Wrap
                textStyle: Theme.text.bodyMedium
                text: "A new version (" + (status && status.latestTag ? status.latestTag : "") + ") is ready to install."
            }
            AppText {
                objectName: "update-popup-frontend"
                visible: !!status && status.frontendSupported === true
                width: parent.width
                wrapMode: Text.Wrap
                textStyle: Theme.text.bodySmall
                color: Theme.colors.outline
                text: "Desktop app updates on next launch"
            }
        }
    }
    property Component laterAction: Component {
        SecondaryButton {
            property var modal: null
            objectName: "update-popup-later-btn"
            label: "Later"
            onTapped: {
                if (popup.controller) popup.controller.startDismissPopup()
                modal.done(false)
            }
        }
    }
    property Component nowAction: Component {
        PrimaryButton {
            property var modal: null
            objectName: "update-popup-now-btn"
            label: "Update now"
            onTapped: {
                if (popup.controller) popup.controller.startApplyNow()
                modal.done(true)
            }
        }
    }

    function show(tag) {
        if (!context || !controller) return null
        const state = controller.state
        const status = state && state.status ? state.status : { "latestTag": "", "frontendSupported": false }
        modal = Modals.showAppModal(context, body, "Update available — " + tag, {
            "actions": [laterAction, nowAction],
            "bodyProperties": { "status": status }
        })
        return modal
    }

    property Connections tagWatch: Connections {
        target: popup.popupTag
        function onTagChanged() {
            const tag = popup.popupTag ? popup.popupTag.tag : null
            if (tag !== null && tag !== undefined) popup.show(tag)
        }
    }
}

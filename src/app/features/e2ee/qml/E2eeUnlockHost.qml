import QtQuick
import Larkspen.Theme

// Shows the unlock dialog for C++ callers (ensureE2eeUnlocked). It registers itself
// as the prompt's host (the root window holds it); the prompt calls ask() and gets the
// dialog's result through answer(): "unlocked", "setUp", or "" for any other close.
Item {
    id: host
    objectName: "e2ee-unlock-host"

    // The prompt it shows the dialog for (LarkspenApp.e2eeUnlockPrompt).
    property var prompt: null

    function ask(id, title) {
        const modal = Modals.showAppModal(host, body, title, {})
        if (!modal) {
            host.prompt.answer(id, "")
            return
        }
        modal.finished.connect(result => {
            if (host.prompt) host.prompt.answer(id, result === undefined || result === null ? "" : String(result))
        })
    }

    property Component body: Component {
        E2eeUnlockDialog {}
    }

    onPromptChanged: if (prompt) prompt.host = host
    Component.onCompleted: if (prompt) prompt.host = host
    Component.onDestruction: if (prompt && prompt.host === host) prompt.host = null
}

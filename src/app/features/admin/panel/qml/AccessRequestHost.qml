import QtQuick
import Larkspen.Theme
import Larkspen.Admin

// Shows the access-request dialog for the shell's prompt (LarkspenApp.accessRequests),
// which keeps the one-at-a-time flag: the host registers itself, opens the modal on
// ask() and tells the prompt when the modal is gone, however it ended.
Item {
    id: host
    objectName: "access-request-host"

    property var prompt: null

    function ask(data) {
        const modal = Modals.showAppModal(host, body, "Someone Wants to Join", {
            "bodyProperties": { "request": data }
        })
        if (!modal) {
            if (host.prompt) host.prompt.closed()
            return
        }
        modal.finished.connect(result => {
            if (host.prompt) host.prompt.closed()
        })
    }

    property Component body: Component {
        AccessRequestDialog {}
    }

    onPromptChanged: if (prompt) prompt.host = host
    Component.onCompleted: if (prompt) prompt.host = host
    Component.onDestruction: if (prompt && prompt.host === host) prompt.host = null
}

import QtQuick
import Larkspen.Theme

// Opens the member dialog for the file browser's requests (the root window holds it).
Item {
    id: host
    objectName: "share-with-user-host"
    property var requests: null

    Connections {
        target: host.requests
        function onShareWithUserRequested(folderId, folderName) {
            const request = { folderId: folderId, folderName: folderName }
            Modals.showAppModal(host, body, "Share \"" + folderName + "\"", { bodyProperties: { request: request } })
        }
    }

    property Component body: Component {
        ShareWithUserDialog {}
    }
}

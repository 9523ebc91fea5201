import QtQuick
import Larkspen.Theme

// Opens the public link dialog for the file browser's requests (the root window
// holds it).
Item {
    id: host
    objectName: "share-dialog-host"
    property var requests: null

    Connections {
        target: host.requests
        function onRequested(fileId, fileName, isFolder) {
            const request = { fileId: fileId, fileName: fileName, isFolder: isFolder }
            Modals.showAppModal(host, body, "Share \"" + fileName + "\"", { bodyProperties: { request: request } })
        }
    }

    property Component body: Component {
        ShareDialog {}
    }
}

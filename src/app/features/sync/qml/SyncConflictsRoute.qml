import QtQuick
import Larkspen.Sync

// The conflict screen as a route: its sync folder comes from the path, and the screen
// is made once the route is known (it loads as it is built).
Item {
    id: host
    objectName: "sync-conflicts-route"
    property var route: null
    readonly property var args: route && route.arguments ? route.arguments : ({})

    Loader {
        anchors.fill: parent
        active: !!host.args.syncFolderId
        sourceComponent: ConflictResolutionScreen {
            folderId: host.args.syncFolderId || ""
            folderFileId: host.args.folderFileId || ""
        }
    }
}

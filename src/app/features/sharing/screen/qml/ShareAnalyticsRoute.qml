import QtQuick
import Larkspen.SharingImports

// The analytics page of a public link on the sharing branch: the route gives the link's
// id and file name, which the page needs when it is made.
Item {
    id: host
    property var route: null

    Loader {
        anchors.fill: parent
        active: !!host.route
        sourceComponent: ShareAnalyticsScreen {
            linkId: host.route.arguments.id || ""
            fileName: host.route.arguments.name || ""
        }
    }
}

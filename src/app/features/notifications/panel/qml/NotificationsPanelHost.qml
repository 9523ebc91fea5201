import QtQuick
import Larkspen
import Larkspen.Notifications

// The root window's side of the panel requests: the push opener's notifications
// destination opens the sheet over `context`.
Item {
    id: host
    objectName: "notificationsPanelHost"
    property Item context: null
    property QtObject requests: LarkspenApp.notificationsPanel

    onContextChanged: if (requests) requests.setHost(context)
    onRequestsChanged: if (requests) requests.setHost(context)
    Component.onCompleted: if (requests) requests.setHost(context)
    Component.onDestruction: if (requests) requests.setHost(null)

    Connections {
        target: host.requests
        function onPanelRequested() {
            NotificationsPanels.showNotificationsPanel(host.context);
        }
    }
}

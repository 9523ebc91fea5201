import QtQuick
import Larkspen
import Larkspen.Theme
import Larkspen.Notifications

// The narrow layout's header: the user's avatar, the welcome line and today's date,
// then Add NAS, Search and Notifications (with a dot while anything is unread).
Item {
    id: root
    property var host: null
    readonly property var auth: LarkspenApp && LarkspenApp.auth ? LarkspenApp.auth.state : null
    readonly property var shellController: LarkspenApp && LarkspenApp.shell ? LarkspenApp.shell : null
    readonly property var notifications: LarkspenApp && LarkspenApp.notifications ? LarkspenApp.notifications : null
    readonly property string firstName: auth ? auth.firstName : ""
    readonly property int unread: notifications ? notifications.state.unread : 0

    objectName: "dashboard-mobile-header"
    implicitHeight: Math.max(avatar.height, texts.implicitHeight, 40)

    AppAvatar {
        id: avatar
        objectName: "dashboard-mobile-avatar"
        anchors.left: parent.left
        anchors.verticalCenter: parent.verticalCenter
        radius: 20
        width: 40
        height: 40
        name: root.shellController ? root.shellController.displayName : "Account"
        imageUrl: root.shellController ? root.shellController.avatarUrl : ""
        imageBytes: root.shellController ? root.shellController.avatarBytes : ""
    }
    Column {
        id: texts
        anchors.left: avatar.right
        anchors.leftMargin: 12
        anchors.right: buttons.left
        anchors.rightMargin: 8
        anchors.verticalCenter: parent.verticalCenter
        spacing: 2
        AppText {
            objectName: "dashboard-mobile-welcome"
            width: parent.width
            text: "Welcome, " + (root.firstName !== "" ? root.firstName : "there")
            textStyle: Theme.text.titleMedium
            weight: 700
            maximumLineCount: 1
            elide: Text.ElideRight
        }
        AppText {
            objectName: "dashboard-mobile-date"
            width: parent.width
            text: root.host && root.host.model ? root.host.model.dateLabel() : ""
            textStyle: Theme.text.bodySmall
            color: Theme.colors.onSurfaceVariant
        }
    }
    Row {
        id: buttons
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        spacing: 8
        RoundIconButton {
            objectName: "dashboard-add-nas"
            icon: "add"
            tooltip: "Add NAS"
            onTapped: if (root.host) root.host.addNas()
        }
        RoundIconButton {
            objectName: "dashboard-search"
            icon: "search"
            tooltip: "Search"
            onTapped: if (root.host && root.host.openSearch) root.host.openSearch()
        }
        RoundIconButton {
            objectName: "dashboard-notifications"
            icon: "notifications_none"
            tooltip: "Notifications"
            badgeDot: root.unread > 0
            onTapped: NotificationsPanels.showNotificationsPanel(root)
        }
    }
}

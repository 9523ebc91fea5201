import QtQuick
import Larkspen.Theme

// The account at the foot of the sidebar: the avatar menu (Profile, Toggle theme,
// Log out) and, expanded, the name beside it.
Item {
    id: footer
    objectName: "shell-footer"
    property bool expanded: true
    property var controller: null
    property var router: null
    readonly property string name: controller ? controller.displayName : "Account"

    implicitHeight: 72

    Rectangle {
        width: parent.width
        height: 1
        color: Theme.colors.outlineVariant
    }

    AvatarMenu {
        id: avatar
        objectName: "shell-avatar-menu"
        x: footer.expanded ? 16 : (footer.width - width) / 2
        anchors.verticalCenter: parent.verticalCenter
        name: footer.name
        imageUrl: footer.controller ? footer.controller.avatarUrl : ""
        imageBytes: footer.controller ? footer.controller.avatarBytes : ""
        items: [
            { label: "Profile", icon: "person", key: "shell-menu-profile" },
            { label: "Toggle theme", icon: "contrast", key: "shell-menu-theme" },
            { label: "Log out", icon: "logout", key: "shell-menu-logout" }
        ]
        onTriggered: index => {
            if (index === 0 && footer.router)
                footer.router.push("/settings/profile");
            else if (index === 1 && footer.controller)
                footer.controller.cycleTheme();
            else if (index === 2 && footer.controller)
                footer.controller.logOut();
        }
    }
    AppText {
        objectName: "shell-footer-name"
        visible: footer.expanded
        anchors.left: avatar.right
        anchors.leftMargin: 12
        anchors.right: parent.right
        anchors.rightMargin: 16
        anchors.verticalCenter: parent.verticalCenter
        text: footer.name
        textStyle: Theme.text.labelLarge
        elide: Text.ElideRight
        maximumLineCount: 1
    }
}

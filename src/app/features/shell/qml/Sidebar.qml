import QtQuick
import QtQuick.Templates as T
import QtQuick.Controls.Basic as B
import Larkspen.Theme

// The shell's navigation column: the wordmark, one tile per branch, the admin tile
// for an administrator, the storage bar and the account footer. Compact (72 px):
// icons with their labels as tooltips.
Rectangle {
    id: sidebar
    objectName: "shell-sidebar"

    property bool expanded: true
    property int currentBranch: 0
    property var controller: null
    property var router: null
    signal branchSelected(int branch)

    readonly property var entries: [
        { branch: 0, icon: "dashboard", glyph: "dashboard_outlined", label: "Dashboard", key: "shell-nav-dashboard" },
        { branch: 1, icon: "folder", glyph: "folder_outlined", label: "Files", key: "shell-nav-files" },
        { branch: 2, icon: "play_circle", glyph: "play_circle_outlined", label: "Media", key: "shell-nav-media" },
        { branch: 3, icon: "folder_shared", glyph: "folder_shared_outlined", label: "Shared", key: "shell-nav-shared" },
        { branch: 4, icon: "delete", glyph: "delete_outlined", label: "Trash", key: "shell-nav-trash" },
        { branch: 5, icon: "settings", glyph: "settings_outlined", label: "Settings", key: "shell-nav-settings" }
    ]

    color: Theme.colors.surface
    clip: true

    Rectangle {
        anchors.right: parent.right
        width: 1
        height: parent.height
        color: Theme.colors.outlineVariant
    }

    AppLogoIcon {
        id: logo
        objectName: "shell-logo"
        y: 20
        x: sidebar.expanded ? 20 : (sidebar.width - width) / 2
        size: sidebar.expanded ? 28 : 32
    }
    AppText {
        objectName: "shell-wordmark"
        visible: sidebar.expanded
        anchors.left: logo.right
        anchors.leftMargin: 10
        anchors.verticalCenter: logo.verticalCenter
        text: "Larkspen"
        textStyle: Theme.text.titleMedium
    }

    Flickable {
        id: list
        anchors.top: logo.bottom
        anchors.topMargin: 24
        anchors.bottom: footer.top
        width: parent.width
        contentHeight: tiles.height
        clip: true
        boundsBehavior: Flickable.StopAtBounds

        Column {
            id: tiles
            width: parent.width
            spacing: 4
            Repeater {
                model: sidebar.entries
                SidebarTile {
                    objectName: modelData.key
                    width: tiles.width
                    expanded: sidebar.expanded
                    selectedGlyph: modelData.icon
                    glyphName: modelData.glyph
                    label: modelData.label
                    selected: modelData.branch === sidebar.currentBranch
                    onTapped: sidebar.branchSelected(modelData.branch)
                }
            }
            SidebarTile {
                objectName: "shell-nav-admin"
                visible: sidebar.controller && sidebar.controller.adminShown
                width: tiles.width
                expanded: sidebar.expanded
                selectedGlyph: "admin_panel_settings"
                glyphName: "admin_panel_settings"
                label: "Admin panel"
                onTapped: if (sidebar.router) sidebar.router.push("/settings/admin")
            }
            Item {
                visible: sidebar.expanded && sidebar.controller && sidebar.controller.storageShown
                width: tiles.width
                height: storage.height + 24
                Column {
                    id: storage
                    x: 20
                    y: 16
                    width: parent.width - 40
                    spacing: 6
                    AppText {
                        text: "Storage"
                        textStyle: Theme.text.labelMedium
                        color: Theme.colors.onSurfaceVariant
                    }
                    AppProgressBar {
                        objectName: "shell-storage-bar"
                        width: parent.width
                        value: sidebar.controller ? sidebar.controller.storageFraction : 0
                    }
                }
            }
        }
    }

    SidebarFooter {
        id: footer
        anchors.bottom: parent.bottom
        width: parent.width
        expanded: sidebar.expanded
        controller: sidebar.controller
        router: sidebar.router
    }
}

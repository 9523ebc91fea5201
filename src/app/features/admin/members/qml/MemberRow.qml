import QtQuick
import Larkspen.Theme

// One member: the initial in a circle, name, e-mail and joined date, the role chip,
// and for members who are not administrators the menu of role change and removal.
AppCard {
    id: row
    property var member: ({})
    signal changeRoleRequested()
    signal removeRequested()

    objectName: "member-" + (member.userId || "")
    inset: 16

    Item {
        width: parent.width
        height: Math.max(avatar.height, texts.height)
        Rectangle {
            id: avatar
            objectName: "member-avatar"
            width: 40
            height: 40
            radius: 20
            anchors.verticalCenter: parent.verticalCenter
            color: Theme.colors.primaryContainer
            AppText {
                objectName: "member-initial"
                anchors.centerIn: parent
                text: row.member.initial || ""
                textStyle: Theme.text.titleMedium
                color: Theme.colors.onPrimaryContainer
            }
        }
        Column {
            id: texts
            anchors.left: avatar.right
            anchors.leftMargin: 16
            anchors.right: trailing.left
            anchors.rightMargin: 12
            anchors.verticalCenter: parent.verticalCenter
            spacing: 2
            AppText {
                objectName: "member-name"
                width: parent.width
                text: row.member.displayName || ""
                textStyle: Theme.text.titleMedium
                elide: Text.ElideRight
                maximumLineCount: 1
            }
            AppText {
                objectName: "member-email"
                width: parent.width
                text: row.member.email || ""
                textStyle: Theme.text.bodyMedium
                color: Theme.colors.onSurfaceVariant
                elide: Text.ElideRight
                maximumLineCount: 1
            }
            AppText {
                objectName: "member-joined"
                width: parent.width
                text: row.member.joined || ""
                textStyle: Theme.text.bodySmall
                color: Theme.colors.outline
                elide: Text.ElideRight
                maximumLineCount: 1
            }
        }
        Row {
            id: trailing
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            spacing: 4
            StatusChip {
                objectName: "member-role"
                anchors.verticalCenter: parent.verticalCenter
                label: row.member.role || ""
                tone: row.member.tone !== undefined ? row.member.tone : AppStatusTone.Neutral
            }
            ContextMenuRegion {
                id: menuRegion
                visible: row.member.manageable === true
                anchors.verticalCenter: parent.verticalCenter
                width: menuButton.width
                height: menuButton.height
                items: [
                    ContextMenuItem {
                        label: "Change Role"
                        icon: "manage_accounts"
                        onSelected: row.changeRoleRequested()
                    },
                    ContextMenuItem {
                        label: "Remove"
                        icon: "person_remove"
                        destructive: true
                        onSelected: row.removeRequested()
                    }
                ]
                AppIconButton {
                    id: menuButton
                    objectName: "member-menu-" + (row.member.userId || "")
                    icon: "more_vert"
                    tooltip: "Member actions"
                    onTapped: menuRegion.openAt(menuButton.mapToItem(null, 0, menuButton.height))
                }
            }
        }
    }
}

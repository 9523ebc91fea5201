import QtQuick
import Larkspen.Theme

// One folder the owner shares with a member: name, member, permission and revoke.
Item {
    id: root
    property var row: ({})
    readonly property string shareId: row.id || ""
    signal revoke(string id)

    objectName: "user-share-" + shareId
    implicitHeight: 72

    IconAvatar {
        id: avatar
        x: 16
        anchors.verticalCenter: parent.verticalCenter
        icon: "folder"
        size: 40
        iconSize: 20
    }
    Column {
        anchors.left: avatar.right
        anchors.leftMargin: 16
        anchors.right: actions.left
        anchors.rightMargin: 8
        anchors.verticalCenter: parent.verticalCenter
        spacing: 2
        AppText {
            objectName: "user-share-name-" + root.shareId
            width: parent.width
            text: root.row.fileName || ""
            textFormat: Text.PlainText
            textStyle: Theme.text.titleSmall
            elide: Text.ElideRight
        }
        AppText {
            objectName: "user-share-with-" + root.shareId
            width: parent.width
            text: root.row.line || ""
            textFormat: Text.PlainText
            textStyle: Theme.text.bodySmall
            color: Theme.colors.onSurfaceVariant
            elide: Text.ElideRight
        }
    }
    Row {
        id: actions
        anchors.right: parent.right
        anchors.rightMargin: 8
        anchors.verticalCenter: parent.verticalCenter
        spacing: 8
        StatusChip {
            objectName: "user-share-permission-" + root.shareId
            anchors.verticalCenter: parent.verticalCenter
            label: root.row.permission || ""
            tone: root.row.edit ? AppStatusTone.Success : AppStatusTone.Neutral
        }
        RevokeIconButton {
            objectName: "user-share-revoke-" + root.shareId
            anchors.verticalCenter: parent.verticalCenter
            tooltip: "Stop sharing"
            onTapped: root.revoke(root.shareId)
        }
    }
}

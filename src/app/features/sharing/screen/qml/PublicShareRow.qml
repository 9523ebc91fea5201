import QtQuick
import Larkspen.Theme

// One public link of the owner: name, creation date, its state, and its actions
// (copy and revoke only while the link is active).
Item {
    id: root
    property var row: ({})
    readonly property string linkId: row.id || ""
    readonly property bool active: !!row.active
    signal analytics(string id)
    signal copy(string id)
    signal revoke(string id)

    objectName: "public-share-" + linkId
    implicitHeight: 72

    IconAvatar {
        id: avatar
        x: 16
        anchors.verticalCenter: parent.verticalCenter
        icon: "link"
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
            objectName: "public-share-name-" + root.linkId
            width: parent.width
            text: root.row.fileName || ""
            textFormat: Text.PlainText
            textStyle: Theme.text.titleSmall
            elide: Text.ElideRight
        }
        AppText {
            objectName: "public-share-created-" + root.linkId
            width: parent.width
            text: root.row.created || ""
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
        spacing: 4
        StatusChip {
            objectName: "public-share-status-" + root.linkId
            anchors.verticalCenter: parent.verticalCenter
            label: root.row.status || ""
            tone: root.active ? AppStatusTone.Success : AppStatusTone.Danger
        }
        Item { width: 4; height: 1 }
        AppIconButton {
            objectName: "public-share-analytics-" + root.linkId
            anchors.verticalCenter: parent.verticalCenter
            icon: "analytics"
            tooltip: "View analytics"
            onTapped: root.analytics(root.linkId)
        }
        AppIconButton {
            objectName: "public-share-copy-" + root.linkId
            anchors.verticalCenter: parent.verticalCenter
            visible: root.active
            icon: "content_copy"
            tooltip: "Copy link"
            onTapped: root.copy(root.linkId)
        }
        RevokeIconButton {
            objectName: "public-share-revoke-" + root.linkId
            anchors.verticalCenter: parent.verticalCenter
            visible: root.active
            tooltip: "Revoke link"
            onTapped: root.revoke(root.linkId)
        }
    }
}

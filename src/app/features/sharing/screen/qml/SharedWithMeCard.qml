import QtQuick
import Larkspen.Theme

// A folder another member shares with the user.
AppCard {
    id: root
    property var row: ({})
    readonly property string shareId: row.id || ""

    objectName: "shared-" + shareId
    tappable: true
    inset: 16

    Item {
        width: parent.width
        implicitHeight: 44
        AppIcon {
            id: folderIcon
            anchors.verticalCenter: parent.verticalCenter
            glyph: "folder_shared"
            size: 32
            color: Theme.colors.primary
        }
        Column {
            anchors.left: folderIcon.right
            anchors.leftMargin: 16
            anchors.right: trail.left
            anchors.rightMargin: 8
            anchors.verticalCenter: parent.verticalCenter
            spacing: 2
            AppText {
                objectName: "shared-name-" + root.shareId
                width: parent.width
                text: root.row.fileName || ""
                textFormat: Text.PlainText
                textStyle: Theme.text.titleSmall
                elide: Text.ElideRight
            }
            AppText {
                objectName: "shared-from-" + root.shareId
                width: parent.width
                text: root.row.line || ""
                textFormat: Text.PlainText
                textStyle: Theme.text.bodySmall
                color: Theme.colors.onSurfaceVariant
                elide: Text.ElideRight
            }
        }
        Row {
            id: trail
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            spacing: 8
            StatusChip {
                objectName: "shared-permission-" + root.shareId
                anchors.verticalCenter: parent.verticalCenter
                label: root.row.permission || ""
                tone: root.row.edit ? AppStatusTone.Success : AppStatusTone.Neutral
            }
            AppIcon {
                anchors.verticalCenter: parent.verticalCenter
                glyph: "chevron_right"
                size: 24
                color: Theme.colors.onSurfaceVariant
            }
        }
    }
}

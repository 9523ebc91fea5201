import QtQuick
import Larkspen
import Larkspen.Theme

// One row of the trash: icon, name, where it was and when it went, the time left and
// Restore. No swipe: the NAS has no call that deletes a single item.
Item {
    id: row
    property var item: ({})
    signal restoreRequested()

    objectName: "trash-" + (item.id || "")
    implicitHeight: Math.max(icon.height, texts.implicitHeight) + 24

    FileTypeIcon {
        id: icon
        x: 16
        anchors.verticalCenter: parent.verticalCenter
        folder: row.item.isFolder === true
        name: row.item.name || ""
        encrypted: row.item.encrypted === true
    }

    Column {
        id: texts
        anchors.left: icon.right
        anchors.leftMargin: 16
        anchors.right: chip.left
        anchors.rightMargin: 12
        anchors.verticalCenter: parent.verticalCenter
        spacing: 2
        AppText {
            objectName: "trash-name-" + (row.item.id || "")
            width: parent.width
            text: row.item.name || ""
            textFormat: Text.PlainText
            textStyle: Theme.text.bodyLarge
            elide: Text.ElideMiddle
        }
        AppText {
            objectName: "trash-detail-" + (row.item.id || "")
            width: parent.width
            text: row.item.detail || ""
            textFormat: Text.PlainText
            textStyle: Theme.text.bodySmall
            color: Theme.colors.onSurfaceVariant
            elide: Text.ElideMiddle
        }
    }

    StatusChip {
        id: chip
        objectName: "trash-remaining-" + (row.item.id || "")
        anchors.right: restore.left
        anchors.rightMargin: 8
        anchors.verticalCenter: parent.verticalCenter
        label: row.item.remaining || ""
        tone: row.item.tone !== undefined ? row.item.tone : AppStatusTone.Info
    }

    AppTextButton {
        id: restore
        objectName: "restore-" + (row.item.id || "")
        anchors.right: parent.right
        anchors.rightMargin: 8
        anchors.verticalCenter: parent.verticalCenter
        label: "Restore"
        icon: "restore"
        onTapped: row.restoreRequested()
    }
}

import QtQuick
import Larkspen.Theme

// One offline file: name, size, saving state, edit and remove, and a conflict's note.
AppCard {
    id: tile
    property var row: ({})
    signal open(string fileId)
    signal edit(string fileId)
    signal remove(string fileId)
    signal acknowledge(string fileId)

    objectName: "offline-entry-" + (row.fileId || "")
    tappable: true
    inset: 12
    onTapped: tile.open(tile.row.fileId)

    Column {
        width: parent.width
        spacing: 8
        Item {
            width: parent.width
            height: 44
            AppIcon { id: fileIcon; glyph: "insert_drive_file"; anchors.verticalCenter: parent.verticalCenter }
            Column {
                anchors.left: fileIcon.right
                anchors.leftMargin: 12
                anchors.right: actions.left
                anchors.rightMargin: 8
                anchors.verticalCenter: parent.verticalCenter
                AppText {
                    objectName: "offline-name-" + (tile.row.fileId || "")
                    width: parent.width
                    text: tile.row.name || ""
                    elide: Text.ElideRight
                    maximumLineCount: 1
                }
                AppText {
                    width: parent.width
                    text: tile.row.sizeText || ""
                    color: Theme.colors.onSurfaceVariant
                }
            }
            Row {
                id: actions
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                spacing: 4
                StatusChip {
                    objectName: "offline-chip-" + (tile.row.fileId || "")
                    anchors.verticalCenter: parent.verticalCenter
                    visible: !!tile.row.chip
                    label: tile.row.chip || ""
                    tone: tile.row.chipTone !== undefined ? tile.row.chipTone : AppStatusTone.Neutral
                }
                AppIconButton {
                    objectName: "offline-edit-" + (tile.row.fileId || "")
                    visible: tile.row.canEdit === true
                    icon: "edit"
                    tooltip: "Edit in another app"
                    onTapped: tile.edit(tile.row.fileId)
                }
                AppIconButton {
                    objectName: "offline-unpin-" + (tile.row.fileId || "")
                    icon: "remove_circle_outline"
                    tooltip: "Remove from offline"
                    onTapped: tile.remove(tile.row.fileId)
                }
            }
        }
        AppText {
            objectName: "offline-conflict-note-" + (tile.row.fileId || "")
            visible: tile.row.conflicted === true
            width: parent.width
            wrapMode: Text.Wrap
            text: tile.row.conflictNote || ""
        }
        AppTextButton {
            objectName: "offline-conflict-ack-" + (tile.row.fileId || "")
            visible: tile.row.conflicted === true
            label: "Got it"
            onTapped: tile.acknowledge(tile.row.fileId)
        }
    }
}

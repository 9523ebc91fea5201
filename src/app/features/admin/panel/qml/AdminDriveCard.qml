import QtQuick
import Larkspen.Theme

// One drive of the storage tab: tone, name, the availability indicator, the index
// line, then the unreadable chip alone or the usage bar with its line and chip. The
// switch only shows whether the drive is connected: mounting is the NAS's business,
// and flipping it here would change nothing there.
AppCard {
    id: card
    property var drive: ({})
    readonly property string driveId: drive.id || ""
    readonly property int tone: drive.tone !== undefined ? drive.tone : AppStatusTone.Neutral
    readonly property color toneColor: tone === AppStatusTone.Danger ? Theme.colors.error
                                     : tone === AppStatusTone.Neutral ? Theme.colors.onSurfaceVariant
                                     : Theme.tones[tone].foreground
    objectName: "drive-" + driveId
    implicitHeight: column.implicitHeight + 2 * inset

    Column {
        id: column
        width: card.width - 2 * card.inset
        spacing: 8

        Item {
            width: parent.width
            height: Math.max(icon.height, mount.implicitHeight)
            AppIcon {
                id: icon
                objectName: "drive-icon-" + card.driveId
                glyph: "storage"
                color: card.toneColor
                anchors.verticalCenter: parent.verticalCenter
            }
            AppText {
                anchors.left: icon.right
                anchors.leftMargin: 12
                anchors.right: mount.left
                anchors.rightMargin: 12
                anchors.verticalCenter: parent.verticalCenter
                text: card.drive.name || ""
                textStyle: Theme.text.titleSmall
                elide: Text.ElideRight
                maximumLineCount: 1
            }
            StateSwitch {
                id: mount
                objectName: "drive-mount-" + card.driveId
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                on: card.drive.available === true
                interactive: false
                tooltip: card.drive.available === true ? "Connected" : "Disconnected"
            }
        }
        AppText {
            objectName: "drive-index-" + card.driveId
            width: parent.width
            text: card.drive.indexLine || ""
            textStyle: Theme.text.bodySmall
            color: Theme.colors.onSurfaceVariant
            wrapMode: Text.Wrap
        }
        StatusChip {
            objectName: "drive-unreadable-" + card.driveId
            visible: card.drive.unreadableOnly === true
            label: "Connected — not readable by Larkspen"
            tone: AppStatusTone.Warning
        }
        AppProgressBar {
            objectName: "drive-usage-bar-" + card.driveId
            visible: card.drive.unreadableOnly !== true
            width: parent.width
            value: card.drive.fraction || 0
            tone: card.tone
        }
        Item {
            visible: card.drive.unreadableOnly !== true
            width: parent.width
            height: Math.max(usage.implicitHeight, chip.implicitHeight)
            AppText {
                id: usage
                objectName: "drive-usage-" + card.driveId
                anchors.left: parent.left
                anchors.right: chip.left
                anchors.rightMargin: 8
                anchors.verticalCenter: parent.verticalCenter
                text: card.drive.usageLine || ""
                textStyle: Theme.text.bodySmall
                elide: Text.ElideRight
                maximumLineCount: 1
            }
            StatusChip {
                id: chip
                objectName: "drive-chip-" + card.driveId
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                label: card.drive.chip || ""
                tone: card.tone
            }
        }
    }
}

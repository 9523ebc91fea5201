import QtQuick
import Larkspen.Theme

// One drive of a NAS card: its tile, name, "Read-only", usage and a chevron; the
// whole row opens the drive.
Item {
    id: row
    property var drive
    signal tapped()

    readonly property real fraction: drive && drive.totalBytes > 0 ? drive.usedBytes / drive.totalBytes : 0
    implicitHeight: 64

    Rectangle {
        anchors.fill: parent
        radius: 8
        color: hover.hovered ? Theme.tokens.hover : "transparent"
    }
    HoverHandler { id: hover; cursorShape: Qt.PointingHandCursor }
    TapHandler { onTapped: row.tapped() }

    Rectangle {
        id: tile
        x: 8
        anchors.verticalCenter: parent.verticalCenter
        width: 40
        height: 40
        radius: 8
        color: Theme.colors.surfaceContainerHighest
        AppIcon {
            anchors.centerIn: parent
            glyph: row.drive && row.drive.isRemovable ? "usb" : "storage"
            color: Theme.colors.onSurfaceVariant
        }
    }
    Column {
        anchors.left: tile.right
        anchors.leftMargin: 12
        anchors.right: chevron.left
        anchors.rightMargin: 12
        anchors.verticalCenter: parent.verticalCenter
        spacing: 4
        Row {
            width: parent.width
            spacing: 8
            AppText {
                objectName: "driveName"
                width: Math.min(implicitWidth, parent.width - (readOnly.visible ? readOnly.width + 8 : 0))
                text: row.drive ? row.drive.name : ""
                textStyle: Theme.text.titleSmall
                elide: Text.ElideRight
                maximumLineCount: 1
            }
            StatusChip {
                id: readOnly
                objectName: "driveReadOnly"
                visible: row.drive && row.drive.readOnly
                label: "Read-only"
                tone: AppStatusTone.Warning
            }
        }
        AppText {
            objectName: "driveUsage"
            text: row.drive ? FileKit.formatBytes(row.drive.usedBytes) + " of " + FileKit.formatBytes(row.drive.totalBytes) + " used" : ""
            textStyle: Theme.text.bodySmall
            color: Theme.colors.onSurfaceVariant
        }
        AppProgressBar {
            objectName: "driveUsageBar"
            width: parent.width
            value: row.fraction
            tone: AppStatusTone.Neutral
        }
    }
    AppIcon {
        id: chevron
        anchors.right: parent.right
        anchors.rightMargin: 8
        anchors.verticalCenter: parent.verticalCenter
        glyph: "chevron_right"
    }
}

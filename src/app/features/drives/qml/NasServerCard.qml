import QtQuick
import Larkspen.Theme

// An online NAS with its drives: the header (tap to fold) and, while expanded, one
// row per drive. An offline NAS is the kit's offline server card.
Item {
    id: card
    property var group
    property bool expanded: true
    signal openDrive(var drive)
    signal toggled()

    objectName: "nas-" + (group ? group.id : "")
    implicitHeight: group && group.online ? online.implicitHeight : offline.implicitHeight

    NasOfflineServerCard {
        id: offline
        visible: card.group && !card.group.online
        width: parent.width
        name: card.group ? card.group.name : ""
        deviceId: card.group ? card.group.id : ""
        appOnly: card.group ? card.group.appOnly : false
    }

    AppCard {
        id: online
        visible: card.group && card.group.online
        width: parent.width
        implicitHeight: body.implicitHeight + 2 * inset
        Column {
            id: body
            width: online.width - 2 * online.inset
            Item {
                objectName: "nasHeader"
                width: parent.width
                height: 72
                TapHandler { onTapped: card.toggled() }
                Rectangle {
                    id: serverTile
                    anchors.verticalCenter: parent.verticalCenter
                    width: 40
                    height: 40
                    radius: 10
                    color: Theme.colors.primaryContainer
                    AppIcon {
                        anchors.centerIn: parent
                        glyph: "dns_rounded"
                        color: Theme.colors.onPrimaryContainer
                    }
                }
                Column {
                    anchors.left: serverTile.right
                    anchors.leftMargin: 12
                    anchors.right: arrow.left
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 2
                    AppText {
                        width: parent.width
                        text: card.group ? card.group.name : ""
                        textStyle: Theme.text.titleMedium
                        elide: Text.ElideRight
                        maximumLineCount: 1
                    }
                    Row {
                        spacing: 4
                        AppIcon {
                            glyph: "check_circle_rounded"
                            size: 16
                            color: Theme.status.success
                        }
                        AppText {
                            text: "System Healthy"
                            textStyle: Theme.text.bodySmall
                            color: Theme.status.success
                        }
                    }
                    Row {
                        spacing: 6
                        StatusDot {
                            anchors.verticalCenter: parent.verticalCenter
                        }
                        AppText {
                            objectName: "nasUsage"
                            text: card.group ? "Online \u2022 " + FileKit.formatBytes(card.group.usedBytes) + " / "
                                               + FileKit.formatBytes(card.group.totalBytes) : ""
                            textStyle: Theme.text.bodySmall
                            color: Theme.colors.onSurfaceVariant
                        }
                    }
                }
                AppIcon {
                    id: arrow
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    glyph: "expand_more"
                    rotation: card.expanded ? 180 : 0
                    Behavior on rotation {
                        NumberAnimation { duration: 120 }
                    }
                }
            }
            Item {
                width: parent.width
                height: card.expanded ? drives.implicitHeight : 0
                clip: true
                opacity: card.expanded ? 1 : 0
                Behavior on opacity {
                    NumberAnimation { duration: 200 }
                }
                Column {
                    id: drives
                    width: parent.width
                    Rectangle {
                        width: parent.width
                        height: 1
                        color: Theme.colors.outlineVariant
                    }
                    Repeater {
                        model: card.group ? card.group.drives : []
                        DriveVolumeRow {
                            objectName: "drive-" + modelData.id
                            width: drives.width
                            drive: modelData
                            onTapped: card.openDrive(modelData)
                        }
                    }
                }
            }
        }
    }
}

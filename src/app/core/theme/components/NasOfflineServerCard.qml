import QtQuick
import Larkspen.Theme

// The offline NAS as a server row of the file browser.
NasOfflineBox {
    id: root

    Row {
        width: parent.width
        spacing: 12
        Rectangle {
            anchors.verticalCenter: parent.verticalCenter
            width: 40
            height: 40
            radius: 8
            color: Theme.colors.surface
            AppIcon {
                anchors.centerIn: parent
                glyph: "dns_rounded"
                color: root.tone.foreground
            }
        }
        Column {
            anchors.verticalCenter: parent.verticalCenter
            width: parent.width - 40 - chip.width - 24
            spacing: 2
            AppText {
                width: parent.width
                text: root.name
                textStyle: Theme.text.titleMedium
                elide: Text.ElideRight
                maximumLineCount: 1
            }
            NasOfflineStatusRow {
                text: root.status.statusText
                color: root.tone.foreground
            }
        }
        StatusChip {
            id: chip
            objectName: "offlineChip"
            anchors.verticalCenter: parent.verticalCenter
            label: root.status.statusText
            tone: root.status.tone
        }
    }
}

import QtQuick
import Larkspen.Theme

// A NAS that cannot be reached (the media screens show it in place of their content).
NasOfflineBox {
    id: root

    Row {
        width: parent.width
        spacing: 12
        AppIcon {
            objectName: "offlineIcon"
            anchors.verticalCenter: parent.verticalCenter
            glyph: root.status.noNetwork ? "wifi_off" : "cloud_off"
            color: root.tone.foreground
        }
        AppText {
            anchors.verticalCenter: parent.verticalCenter
            width: parent.width - 24 - chip.width - 24
            text: root.name
            textStyle: Theme.text.titleMedium
            elide: Text.ElideRight
            maximumLineCount: 1
        }
        StatusChip {
            id: chip
            objectName: "offlineChip"
            anchors.verticalCenter: parent.verticalCenter
            label: root.status.statusText
            tone: root.status.tone
        }
    }
    NasOfflineStatusRow {
        text: root.status.statusText
        color: root.tone.foreground
    }
}

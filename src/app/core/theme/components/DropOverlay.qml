import QtQuick
import Larkspen.Theme

// The "Drop to upload" veil over a drop region while files are dragged over it.
Rectangle {
    objectName: "drop-overlay"
    color: Theme.withAlpha(Theme.colors.primaryContainer, 0.6)
    border.width: 2
    border.color: Theme.colors.primary
    radius: 12
    Column {
        anchors.centerIn: parent
        spacing: 8
        AppIcon {
            anchors.horizontalCenter: parent.horizontalCenter
            glyph: "upload"
            size: 40
            color: Theme.colors.primary
        }
        AppText {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Drop to upload"
            textStyle: Theme.text.titleMedium
            color: Theme.colors.primary
        }
    }
}

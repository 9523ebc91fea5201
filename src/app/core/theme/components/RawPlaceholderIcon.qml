import QtQuick
import Larkspen.Theme

// The stand-in picture of a camera raw photo that cannot be drawn; the same in
// both modes.
Rectangle {
    id: root
    implicitWidth: 96
    implicitHeight: 96
    color: Theme.withAlpha(Theme.tokens.rawPlaceholder, 0.15)
    Column {
        anchors.centerIn: parent
        spacing: 2
        AppIcon {
            anchors.horizontalCenter: parent.horizontalCenter
            glyph: "photo_camera_outlined"
            size: 40
            color: Theme.tokens.rawPlaceholder
        }
        AppText {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "RAW"
            textStyle: Theme.text.labelSmall
            weight: 700
            color: Theme.tokens.rawPlaceholder
        }
    }
}

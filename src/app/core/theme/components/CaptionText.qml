import QtQuick
import Larkspen.Theme

// A caption over photos and video: white text on the scrim at 60 %.
Rectangle {
    id: root
    property string text

    implicitWidth: caption.implicitWidth + 16
    implicitHeight: caption.implicitHeight + 8
    radius: 6
    color: Theme.withAlpha(Theme.colors.scrim, 0.6)

    AppText {
        id: caption
        anchors.centerIn: parent
        text: root.text
        textStyle: Theme.text.titleMedium
        color: Theme.tokens.white
        horizontalAlignment: Text.AlignHCenter
    }
}

import QtQuick
import Larkspen.Theme

// A small pill label in a status tone.
Rectangle {
    id: root
    property string label
    property int tone: AppStatusTone.Neutral

    implicitWidth: chipText.implicitWidth + 16
    implicitHeight: chipText.implicitHeight + 8
    radius: height / 2
    color: Theme.tones[tone].background
    border.width: 1
    border.color: Theme.tones[tone].border

    AppText {
        id: chipText
        anchors.centerIn: parent
        text: root.label
        textStyle: Theme.text.labelSmall
        color: Theme.tones[root.tone].foreground
    }
}

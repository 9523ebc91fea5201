import QtQuick
import Larkspen.Theme

// A thin determinate pill bar. Neutral bars are primary; other tones use their
// foreground. `color` and `trackColor` override.
Item {
    id: root
    property real value: 0
    property int tone: AppStatusTone.Neutral
    property var color: undefined
    property var trackColor: undefined
    readonly property real fraction: isNaN(value) ? 0 : Math.max(0, Math.min(1, value))
    readonly property color barColor: color !== undefined ? color
                                    : tone === AppStatusTone.Neutral ? Theme.colors.primary : Theme.tones[tone].foreground

    implicitWidth: 120
    implicitHeight: 8

    Rectangle {
        objectName: "progressTrack"
        anchors.fill: parent
        radius: height / 2
        color: root.trackColor !== undefined ? root.trackColor : Theme.tokens.trackWell
        clip: true
        Rectangle {
            objectName: "progressFill"
            width: root.fraction * parent.width
            height: parent.height
            radius: height / 2
            color: root.barColor
            visible: width > 0
        }
    }
}

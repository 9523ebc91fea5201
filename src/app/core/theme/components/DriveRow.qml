import QtQuick
import Larkspen.Theme

// One drive's bar on a device card: label and bar sharing the width 2 to 3, then the
// usage text and the temperature, coloured on its unrounded value.
Item {
    id: root
    property string label
    property real fraction: 0
    property color labelColor: Theme.status.onHero
    property color textColor: Theme.status.onHeroMuted
    property color trackColor: KitFormat.heroTrack()
    property var temperature: undefined
    property string usageText
    readonly property bool hasTemperature: temperature !== undefined && temperature !== null && !isNaN(temperature)
    readonly property real flexWidth: width - (usage.visible ? usage.implicitWidth + 8 : 0)
                                      - (temp.visible ? temp.implicitWidth + 8 : 0) - 8

    implicitWidth: 280
    implicitHeight: Math.max(labelText.implicitHeight, 8)

    Row {
        width: root.width
        spacing: 8
        AppText {
            id: labelText
            anchors.verticalCenter: parent.verticalCenter
            width: root.flexWidth * 2 / 5
            text: root.label
            textStyle: Theme.text.labelSmall
            color: root.labelColor
            elide: Text.ElideRight
            maximumLineCount: 1
        }
        AppProgressBar {
            anchors.verticalCenter: parent.verticalCenter
            width: root.flexWidth * 3 / 5
            value: root.fraction
            tone: AppStatusTone.Neutral
            color: root.labelColor
            trackColor: root.trackColor
        }
        AppText {
            id: usage
            objectName: "driveUsage"
            visible: root.usageText !== ""
            anchors.verticalCenter: parent.verticalCenter
            text: root.usageText
            textStyle: Theme.text.labelSmall
            color: root.textColor
            horizontalAlignment: Text.AlignRight
            maximumLineCount: 1
        }
        AppText {
            id: temp
            objectName: "driveTemperature"
            visible: root.hasTemperature
            anchors.verticalCenter: parent.verticalCenter
            text: root.hasTemperature ? KitFormat.temperatureText(root.temperature) : ""
            textStyle: Theme.text.labelSmall
            color: root.hasTemperature ? KitFormat.temperatureColor(root.temperature) : root.textColor
        }
    }
}

import QtQuick
import Larkspen.Theme

// A usage ring with its figure in the middle; the fill colour follows the level
// itself (1.3 is red), the ring the level clamped to 0..1.
Item {
    id: root
    property real fraction: 0
    property string centerText
    property real size: 64
    property var trackColor: undefined
    property var fillColor: undefined
    property var centerStyle: undefined
    property string caption
    property var captionStyle: undefined
    readonly property string fillRole: KitFormat.usageFillRole(fraction)
    readonly property color effectiveFill: fillColor !== undefined ? fillColor
                                         : fillRole === "error" ? Theme.colors.error : Theme.status[fillRole]

    implicitWidth: size
    implicitHeight: size

    DonutCanvas {
        id: ring
        objectName: "donutRing"
        anchors.fill: parent
        fraction: Math.max(0, Math.min(1, isNaN(root.fraction) ? 0 : root.fraction))
        trackColor: root.trackColor !== undefined ? root.trackColor : Theme.tokens.trackWell
        fillColor: root.effectiveFill
        strokeWidth: root.size / 10
    }
    Column {
        anchors.centerIn: parent
        TabularText {
            objectName: "donutCenter"
            anchors.horizontalCenter: parent.horizontalCenter
            text: root.centerText
            textStyle: root.centerStyle !== undefined ? root.centerStyle : Theme.text.titleMedium
            color: root.centerStyle !== undefined && root.centerStyle.color !== undefined ? root.centerStyle.color
                                                                                         : Theme.colors.onSurface
        }
        AppText {
            visible: root.caption !== ""
            anchors.horizontalCenter: parent.horizontalCenter
            text: root.caption
            textStyle: root.captionStyle !== undefined ? root.captionStyle : Theme.text.labelSmall
            color: root.captionStyle !== undefined && root.captionStyle.color !== undefined ? root.captionStyle.color
                                                                                           : Theme.colors.onSurfaceVariant
        }
    }
}

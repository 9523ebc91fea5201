import QtQuick
import Larkspen.Theme

// A tinted icon disc, or with `square` a rounded square.
Rectangle {
    id: root
    property string icon
    property color tint: Theme.colors.primary
    property bool square: false
    property real size: 40
    property real iconSize: 24
    property real cornerRadius: 8

    width: size
    height: size
    radius: square ? cornerRadius : size / 2
    color: Theme.withAlpha(tint, 0.12)

    AppIcon {
        anchors.centerIn: parent
        glyph: root.icon
        size: root.iconSize
        color: root.tint
    }
}

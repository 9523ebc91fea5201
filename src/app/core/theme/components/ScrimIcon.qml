import QtQuick
import Larkspen.Theme

// A small icon on a dark disc, legible over photos.
Rectangle {
    id: root
    property string icon
    property color tint: Theme.tokens.white

    implicitWidth: 20
    implicitHeight: 20
    radius: width / 2
    color: Theme.withAlpha(Theme.colors.scrim, 0.45)

    AppIcon {
        anchors.centerIn: parent
        glyph: root.icon
        size: 16
        color: root.tint
    }
}

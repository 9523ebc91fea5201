import QtQuick
import Larkspen.Theme

// A translucent pill on a hero card: an optional icon and a small label.
Rectangle {
    id: root
    property string icon
    property string label
    property color fill: Theme.withAlpha(Theme.status.onHero, 0.18)
    property color textColor: Theme.status.onHero
    property bool tappable: false
    signal tapped()

    implicitWidth: row.implicitWidth + 16
    implicitHeight: row.implicitHeight + 6
    width: implicitWidth
    height: implicitHeight
    radius: height / 2
    color: fill

    Row {
        id: row
        anchors.centerIn: parent
        spacing: 4
        AppIcon {
            visible: root.icon !== ""
            anchors.verticalCenter: parent.verticalCenter
            glyph: root.icon
            size: 14
            color: root.textColor
        }
        AppText {
            anchors.verticalCenter: parent.verticalCenter
            text: root.label
            textStyle: Theme.text.labelSmall
            font: {
                const f = Theme.fontOf(Theme.text.labelSmall)
                f.letterSpacing = 0.4
                return f
            }
            color: root.textColor
        }
    }
    TapHandler {
        enabled: root.tappable
        onTapped: root.tapped()
    }
    HoverHandler {
        enabled: root.tappable
        cursorShape: Qt.PointingHandCursor
    }
}

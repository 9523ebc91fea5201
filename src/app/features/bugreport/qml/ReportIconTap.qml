import QtQuick
import Larkspen.Theme

// An icon that acts on a tap, announced as a button with its label.
Item {
    id: root
    required property BugReportTheme theme
    property string glyph
    property string label
    property real iconSize: theme.iconSize
    property color color: theme.mutedTextColor
    signal tapped()

    implicitWidth: 40
    implicitHeight: 40
    Accessible.role: Accessible.Button
    Accessible.name: label
    Accessible.onPressAction: root.tapped()

    AppIcon {
        anchors.centerIn: parent
        glyph: root.glyph
        size: root.iconSize
        color: root.color
    }
    MouseArea {
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: root.tapped()
    }
}

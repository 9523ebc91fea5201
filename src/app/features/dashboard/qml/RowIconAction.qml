import QtQuick
import QtQuick.Controls.Basic as B
import Larkspen.Theme
import Larkspen.Dashboard

// A small coloured icon action of a device row, with its tooltip on hover.
Item {
    id: root
    property string glyph
    property color color: Theme.colors.onSurfaceVariant
    property string tooltip
    signal tapped()

    implicitWidth: 28
    implicitHeight: 28

    AppIcon {
        anchors.centerIn: parent
        glyph: root.glyph
        size: 18
        color: root.color
    }
    HoverHandler {
        id: hover
        cursorShape: Qt.PointingHandCursor
    }
    TapHandler {
        onTapped: root.tapped()
    }
    B.ToolTip.visible: hover.hovered && root.tooltip !== ""
    B.ToolTip.text: root.tooltip
    B.ToolTip.delay: 500
}

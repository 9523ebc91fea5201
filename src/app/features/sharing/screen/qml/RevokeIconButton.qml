import QtQuick
import QtQuick.Controls
import Larkspen.Theme

// The delete icon of a share row, in the error colour.
Item {
    id: root
    property string tooltip: "Revoke"
    signal tapped()

    implicitWidth: 40
    implicitHeight: 40

    Rectangle {
        anchors.fill: parent
        radius: width / 2
        color: Theme.withAlpha(Theme.colors.error, tap.pressed ? 0.16 : hover.hovered ? 0.08 : 0)
    }
    AppIcon {
        anchors.centerIn: parent
        glyph: "delete_outline"
        size: 20
        color: Theme.colors.error
    }
    HoverHandler {
        id: hover
        cursorShape: Qt.PointingHandCursor
    }
    TapHandler {
        id: tap
        onTapped: root.tapped()
    }
    ToolTip.visible: hover.hovered && root.tooltip !== ""
    ToolTip.text: root.tooltip
    ToolTip.delay: 600
}

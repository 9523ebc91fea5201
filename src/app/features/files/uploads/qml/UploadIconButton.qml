import QtQuick
import QtQuick.Templates as T
import QtQuick.Controls.Basic as B
import Larkspen.Theme

// A small flat icon button of the upload rows: a 16 px icon with a tooltip, tapped in
// a 28 px square.
T.AbstractButton {
    id: root
    property string glyph
    property string tooltip

    implicitWidth: 28
    implicitHeight: 28
    hoverEnabled: true
    padding: 0
    B.ToolTip.visible: hovered && root.tooltip !== ""
    B.ToolTip.text: root.tooltip
    B.ToolTip.delay: 500
    background: Rectangle {
        radius: 6
        color: Theme.colors.onSurface
        opacity: root.pressed ? 0.12 : root.hovered ? 0.08 : 0
    }
    contentItem: Item {
        AppIcon {
            anchors.centerIn: parent
            glyph: root.glyph
            size: 16
            color: Theme.colors.onSurfaceVariant
        }
    }
}

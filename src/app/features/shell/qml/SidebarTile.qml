import QtQuick
import QtQuick.Templates as T
import QtQuick.Controls.Basic as B
import Larkspen.Theme

// One entry of the sidebar: icon and label, or the icon alone with the label as its
// tooltip. The selected one is highlighted and its icon drawn filled.
T.AbstractButton {
    id: tile
    property bool expanded: true
    property string glyphName
    // Drawn while selected (the filled form).
    property string selectedGlyph
    property string label
    property bool selected: false
    signal tapped()

    implicitHeight: 44
    hoverEnabled: true
    onClicked: tile.tapped()
    Accessible.name: label
    B.ToolTip.visible: !expanded && hovered
    B.ToolTip.text: label
    B.ToolTip.delay: 500

    FocusRing {
        shown: tile.visualFocus
        target: tile.background
        cornerRadius: 10
    }
    background: Rectangle {
        x: 12
        width: tile.width - 24
        height: tile.height
        radius: 10
        color: tile.selected ? Theme.colors.primaryContainer
                             : tile.hovered ? Theme.tokens.hover : "transparent"
    }
    contentItem: Item {
        AppIcon {
            id: glyph
            x: tile.expanded ? 24 : (tile.width - width) / 2
            anchors.verticalCenter: parent.verticalCenter
            glyph: tile.selected ? tile.selectedGlyph : tile.glyphName
            size: 22
            color: tile.selected ? Theme.colors.onPrimaryContainer : Theme.colors.onSurfaceVariant
        }
        AppText {
            objectName: "shellTileLabel"
            visible: tile.expanded
            anchors.left: glyph.right
            anchors.leftMargin: 14
            anchors.right: parent.right
            anchors.rightMargin: 16
            anchors.verticalCenter: parent.verticalCenter
            text: tile.label
            textStyle: Theme.text.labelLarge
            color: tile.selected ? Theme.colors.onPrimaryContainer : Theme.colors.onSurface
            elide: Text.ElideRight
            maximumLineCount: 1
        }
    }
}

import QtQuick
import QtQuick.Templates as T
import QtQuick.Controls.Basic as B
import Larkspen.Theme

// The sidebar's collapse toggle: a white 26 px disc with a chevron.
Item {
    id: root
    property bool collapsed: false
    property string tooltip
    readonly property string effectiveTooltip: tooltip !== "" ? tooltip
                                             : collapsed ? "Expand sidebar" : "Collapse sidebar"
    signal tapped()

    implicitWidth: 26
    implicitHeight: 26

    ShadowBox {
        anchors.fill: parent
        radius: width / 2
        color: Theme.tokens.white
        shadows: Theme.shadows.toggle
    }
    T.AbstractButton {
        id: button
        anchors.fill: parent
        hoverEnabled: true
        containmentMask: TapAreaMask { target: button }
        onClicked: root.tapped()
        FocusRing {
            shown: button.visualFocus
            cornerRadius: root.width / 2
        }
        B.ToolTip.visible: hovered
        B.ToolTip.text: root.effectiveTooltip
        B.ToolTip.delay: 500
        contentItem: Item {
            AppIcon {
                anchors.centerIn: parent
                glyph: root.collapsed ? "chevron_right" : "chevron_left"
                size: 17
                color: Theme.tokens.toggleChevron
            }
        }
    }
}

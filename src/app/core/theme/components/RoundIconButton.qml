import QtQuick
import QtQuick.Templates as T
import QtQuick.Controls.Basic as B
import Larkspen.Theme

// A circular icon button: primary-filled with the floating shadow, or surface
// with the card shadow; an optional badge dot that passes taps through.
Item {
    id: root
    property string icon
    property string tooltip
    property bool primary: false
    property bool badgeDot: false
    property real size: 40
    property real iconSize: 20
    readonly property alias hovered: button.hovered
    signal tapped()

    implicitWidth: size
    implicitHeight: size

    ShadowBox {
        anchors.fill: parent
        radius: width / 2
        color: root.primary ? Theme.colors.primary : Theme.colors.surface
        shadows: root.primary ? Theme.shadows.floating : Theme.shadows.card
    }

    T.AbstractButton {
        id: button
        objectName: "roundIconButtonInner"
        anchors.fill: parent
        hoverEnabled: true
        containmentMask: TapAreaMask { target: button }
        onClicked: root.tapped()
        FocusRing {
            shown: button.visualFocus
            cornerRadius: root.width / 2
        }
        B.ToolTip.visible: hovered && root.tooltip !== ""
        B.ToolTip.text: root.tooltip
        B.ToolTip.delay: 500
        background: Rectangle {
            radius: width / 2
            color: root.primary ? Theme.colors.onPrimary : Theme.colors.onSurface
            opacity: button.pressed ? 0.12 : button.hovered ? 0.08 : 0
            Behavior on opacity { NumberAnimation { duration: Theme.slow; easing.type: Easing.OutCubic } }
        }
        contentItem: Item {
            AppIcon {
                anchors.centerIn: parent
                glyph: root.icon
                size: root.iconSize
                color: root.primary ? Theme.colors.onPrimary : Theme.colors.onSurfaceVariant
            }
        }
    }

    Rectangle {
        objectName: "round-icon-button-badge-dot"
        visible: root.badgeDot
        enabled: false
        x: root.width - 4 - width
        y: 4
        width: 8
        height: 8
        radius: 4
        color: Theme.status.badge
        border.width: 1.5
        border.color: Theme.colors.surface
    }
}

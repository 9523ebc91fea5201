import QtQuick
import QtQuick.Templates as T
import Larkspen.Theme

// The kit's checkbox: an 18-pixel box, primary with a check mark when ticked, in a
// 40 x 40 target. `toggled` reports the user's changes.
T.CheckBox {
    id: control
    implicitWidth: 40
    implicitHeight: 40
    padding: 0
    spacing: 0
    hoverEnabled: true
    focusPolicy: Qt.StrongFocus

    indicator: Rectangle {
        x: (control.width - width) / 2
        y: (control.height - height) / 2
        width: 18
        height: 18
        radius: 2
        color: control.checked ? Theme.colors.primary : "transparent"
        border.width: control.checked ? 0 : 2
        border.color: control.visualFocus ? Theme.colors.primary : Theme.colors.onSurfaceVariant
        opacity: control.enabled ? 1 : 0.38
        AppIcon {
            anchors.centerIn: parent
            visible: control.checked
            glyph: "check"
            size: 16
            color: Theme.colors.onPrimary
        }
    }
    FocusRing {
        shown: control.visualFocus
        target: control.indicator
        cornerRadius: 2
    }
    background: Rectangle {
        radius: width / 2
        color: Theme.colors.onSurface
        opacity: control.pressed ? 0.12 : control.hovered ? 0.08 : 0
    }
    contentItem: Item {}
}

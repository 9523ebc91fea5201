import QtQuick
import QtQuick.Templates as T
import Larkspen.Theme

// The floating action button: primary, r12, with the floating shadow.
T.RoundButton {
    id: control
    implicitWidth: 56
    implicitHeight: 56
    hoverEnabled: true
    icon.width: 24
    icon.height: 24
    icon.color: Theme.colors.onPrimary
    font: Theme.fontOf(Theme.text.labelLarge, 700)

    contentItem: Text {
        text: control.text
        textFormat: Text.PlainText
        font: control.font
        color: Theme.colors.onPrimary
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }
    FocusRing {
        shown: control.visualFocus
        cornerRadius: control.height / 2
    }
    background: ShadowBox {
        radius: 12
        color: Theme.colors.primary
        shadows: Theme.shadows.floating
        Rectangle {
            anchors.fill: parent
            radius: 12
            color: Theme.colors.onPrimary
            opacity: control.down ? 0.12 : control.hovered ? 0.08 : 0
        }
    }
}

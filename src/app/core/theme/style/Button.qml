import QtQuick
import QtQuick.Templates as T
import Larkspen.Theme

// Stock buttons in the kit's look: highlighted = filled, flat = text button,
// otherwise outlined. 40 px high, r8, 2 px primary focus ring.
T.Button {
    id: control
    readonly property bool filled: highlighted
    readonly property color fg: !enabled ? Theme.withAlpha(Theme.colors.onSurface, 0.38)
                               : filled ? Theme.colors.onPrimary : Theme.colors.primary

    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(40, implicitContentHeight + topPadding + bottomPadding)
    leftPadding: flat ? 12 : 16
    rightPadding: flat ? 12 : 16
    topPadding: 0
    bottomPadding: 0
    spacing: 8
    hoverEnabled: true
    icon.width: 24
    icon.height: 24
    icon.color: fg
    font: Theme.fontOf(Theme.text.labelLarge, 700)

    contentItem: Text {
        text: control.text
        textFormat: Text.PlainText
        font: control.font
        color: control.fg
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }

    FocusRing {
        shown: control.visualFocus
        cornerRadius: 8
    }
    background: Rectangle {
        implicitWidth: 64
        implicitHeight: 40
        radius: 8
        color: control.filled ? (control.enabled ? Theme.colors.primary : Theme.withAlpha(Theme.colors.onSurface, 0.12))
                              : "transparent"
        border.width: control.visualFocus ? 2 : (!control.filled && !control.flat ? 1 : 0)
        border.color: control.visualFocus ? Theme.colors.primary : Theme.colors.outline
        Rectangle {
            anchors.fill: parent
            radius: parent.radius
            color: control.fg
            opacity: !control.enabled ? 0 : control.down ? 0.10 : control.hovered ? 0.08 : 0
        }
    }
}

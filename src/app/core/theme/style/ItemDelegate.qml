import QtQuick
import QtQuick.Templates as T
import Larkspen.Theme

// List rows: r8, icons in onSurfaceVariant.
T.ItemDelegate {
    id: control
    implicitWidth: Math.max(implicitBackgroundWidth, implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(44, implicitContentHeight + topPadding + bottomPadding)
    padding: 12
    spacing: 12
    hoverEnabled: true
    icon.width: 24
    icon.height: 24
    icon.color: Theme.colors.onSurfaceVariant
    font: Theme.text.bodyMedium.font

    contentItem: Text {
        text: control.text
        textFormat: Text.PlainText
        font: control.font
        color: Theme.colors.onSurface
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }
    FocusRing {
        shown: control.visualFocus
        cornerRadius: 0
    }
    background: Rectangle {
        radius: 8
        color: control.highlighted ? Theme.colors.primaryContainer
             : control.down ? Theme.withAlpha(Theme.colors.onSurface, 0.10)
             : control.hovered ? Theme.withAlpha(Theme.colors.onSurface, 0.06) : "transparent"
    }
}

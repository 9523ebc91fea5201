import QtQuick
import QtQuick.Templates as T
import Larkspen.Theme

// Stock cards: surface, no elevation, r12 with a 1 px outlineVariant border.
T.Frame {
    id: control
    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            contentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                             contentHeight + topPadding + bottomPadding)
    padding: 16
    background: Rectangle {
        radius: 12
        color: Theme.colors.surface
        border.width: 1
        border.color: Theme.colors.outlineVariant
    }
}

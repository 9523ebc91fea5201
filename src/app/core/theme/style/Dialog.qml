import QtQuick
import QtQuick.Templates as T
import Larkspen.Theme

// Stock dialogs: surface, r12, the overlay shadow.
T.Dialog {
    id: control
    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            contentWidth + leftPadding + rightPadding,
                            implicitHeaderWidth, implicitFooterWidth)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                             contentHeight + topPadding + bottomPadding
                             + (implicitHeaderHeight > 0 ? implicitHeaderHeight + spacing : 0)
                             + (implicitFooterHeight > 0 ? implicitFooterHeight + spacing : 0))
    padding: 24
    background: ShadowBox {
        radius: 12
        color: Theme.colors.surface
        shadows: Theme.shadows.overlay
    }
    header: Text {
        text: control.title
        visible: control.title
        textFormat: Text.PlainText
        font: Theme.text.titleLarge.font
        color: Theme.colors.onSurface
        padding: 24
        bottomPadding: 0
    }
    T.Overlay.modal: Rectangle { color: Theme.withAlpha(Theme.colors.scrim, 0.32) }
    T.Overlay.modeless: Rectangle { color: "transparent" }
}

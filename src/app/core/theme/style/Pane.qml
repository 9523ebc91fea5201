import QtQuick
import QtQuick.Templates as T
import Larkspen.Theme

// Stock panes sit on the surface colour.
T.Pane {
    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            contentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                             contentHeight + topPadding + bottomPadding)
    padding: 16
    background: Rectangle { color: Theme.colors.surface }
}

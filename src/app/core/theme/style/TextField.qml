import QtQuick
import QtQuick.Templates as T
import Larkspen.Theme

// Stock inputs: dense, inset 16 / 9.5, surface fill, r8 1 px outline, 2 px primary focused.
T.TextField {
    id: control
    implicitWidth: Math.max(200, placeholder.implicitWidth + leftPadding + rightPadding)
    implicitHeight: 40
    leftPadding: 16
    rightPadding: 16
    topPadding: 9.5
    bottomPadding: 9.5
    font: Theme.text.bodyLarge.font
    color: Theme.colors.onSurface
    placeholderTextColor: Theme.colors.onSurfaceVariant
    selectionColor: Theme.withAlpha(Theme.colors.primary, 0.3)
    selectedTextColor: Theme.colors.onSurface
    verticalAlignment: TextInput.AlignVCenter

    Text {
        id: placeholder
        x: control.leftPadding
        width: control.width - control.leftPadding - control.rightPadding
        height: control.height
        text: control.placeholderText
        textFormat: Text.PlainText
        font: control.font
        color: control.placeholderTextColor
        verticalAlignment: Text.AlignVCenter
        visible: !control.length && !control.preeditText
        elide: Text.ElideRight
    }
    background: Rectangle {
        radius: 8
        color: Theme.colors.surface
        border.width: control.activeFocus ? 2 : 1
        border.color: control.activeFocus ? Theme.colors.primary : Theme.colors.outline
    }
}

import QtQuick
import QtQuick.Templates as T
import Larkspen.Theme

// Tooltips: inverse surface, r8.
T.ToolTip {
    id: control
    x: parent ? (parent.width - implicitWidth) / 2 : 0
    y: -implicitHeight - 6
    implicitWidth: contentItem.implicitWidth + leftPadding + rightPadding
    implicitHeight: contentItem.implicitHeight + topPadding + bottomPadding
    margins: 6
    padding: 6
    leftPadding: 10
    rightPadding: 10
    closePolicy: T.Popup.CloseOnEscape | T.Popup.CloseOnPressOutsideParent | T.Popup.CloseOnReleaseOutsideParent
    contentItem: Text {
        text: control.text
        textFormat: Text.PlainText
        font: Theme.text.bodySmall.font
        color: Theme.colors.onInverseSurface
    }
    background: Rectangle {
        radius: 8
        color: Theme.colors.inverseSurface
    }
}

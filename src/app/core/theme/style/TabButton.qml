import QtQuick
import QtQuick.Templates as T
import Larkspen.Theme

// A navigation bar entry: indicator pill in primaryContainer behind the icon; label
// labelMedium, weight 900 in onSurface when selected, else 700 in onSurfaceVariant.
T.TabButton {
    id: control
    implicitWidth: Math.max(80, implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: 64
    padding: 6
    hoverEnabled: true
    icon.width: 24
    icon.height: 24
    icon.color: checked ? Theme.colors.tertiary : Theme.colors.onSurfaceVariant

    // A text-only tab has no pill: it would draw an empty one above the label.
    contentItem: Item {
        implicitWidth: column.implicitWidth
        implicitHeight: column.implicitHeight
        Column {
            id: column
            anchors.centerIn: parent
            spacing: 4
            Rectangle {
                objectName: "tabPill"
                anchors.horizontalCenter: parent.horizontalCenter
                visible: control.icon.source != ""
                width: 56
                height: 28
                radius: 14
                color: control.checked ? Theme.colors.primaryContainer : "transparent"
                Image {
                    anchors.centerIn: parent
                    source: control.icon.source
                    sourceSize.width: control.icon.width
                    sourceSize.height: control.icon.height
                    visible: source != ""
                }
            }
            Text {
                anchors.horizontalCenter: parent.horizontalCenter
                text: control.text
                textFormat: Text.PlainText
                font: Theme.fontOf(Theme.text.labelMedium, control.checked ? 900 : 700)
                color: control.checked ? Theme.colors.onSurface : Theme.colors.onSurfaceVariant
            }
        }
    }
    FocusRing {
        shown: control.visualFocus
        cornerRadius: 0
    }
    background: Rectangle {
        color: Theme.colors.onSurface
        opacity: control.down ? 0.08 : control.hovered ? 0.04 : 0
    }
}

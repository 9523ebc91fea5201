import QtQuick
import Larkspen.Theme

// One of a NAS's two pool choices: a radio mark and its label.
Item {
    id: root
    property string label
    property bool checked: false
    signal picked()

    implicitHeight: Math.max(40, text.implicitHeight + 16)

    Rectangle {
        id: mark
        x: 4
        anchors.verticalCenter: parent.verticalCenter
        width: 20
        height: 20
        radius: 10
        color: "transparent"
        border.width: 2
        border.color: root.enabled ? (root.checked ? Theme.colors.primary : Theme.colors.onSurfaceVariant)
                                   : Theme.withAlpha(Theme.colors.onSurface, 0.38)
        Rectangle {
            anchors.centerIn: parent
            width: 10
            height: 10
            radius: 5
            visible: root.checked
            color: parent.border.color
        }
    }
    AppText {
        id: text
        anchors.left: mark.right
        anchors.leftMargin: 12
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        wrapMode: Text.Wrap
        text: root.label
        color: root.enabled ? Theme.colors.onSurface : Theme.withAlpha(Theme.colors.onSurface, 0.38)
    }
    TapHandler {
        enabled: root.enabled
        onTapped: root.picked()
    }
    HoverHandler { cursorShape: root.enabled ? Qt.PointingHandCursor : Qt.ArrowCursor }
}

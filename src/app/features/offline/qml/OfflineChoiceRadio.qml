import QtQuick
import Larkspen.Theme

// A radio mark and its label; picked() on a tap.
Item {
    id: root
    property string label
    property bool checked: false
    signal picked()

    implicitWidth: mark.width + 8 + text.implicitWidth
    implicitHeight: 32

    Rectangle {
        id: mark
        anchors.verticalCenter: parent.verticalCenter
        width: 20
        height: 20
        radius: 10
        color: "transparent"
        border.width: 2
        border.color: root.checked ? Theme.colors.primary : Theme.colors.onSurfaceVariant
        Rectangle {
            anchors.centerIn: parent
            width: 10
            height: 10
            radius: 5
            visible: root.checked
            color: Theme.colors.primary
        }
    }
    AppText {
        id: text
        anchors.left: mark.right
        anchors.leftMargin: 8
        anchors.verticalCenter: parent.verticalCenter
        text: root.label
    }
    TapHandler { onTapped: root.picked() }
}

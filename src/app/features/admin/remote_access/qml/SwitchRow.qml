import QtQuick
import Larkspen.Theme

// A label and the state-bound switch beside it: the switch moves only when `on` does.
Item {
    id: root
    property string label
    property string switchKey
    property bool on: false
    signal toggleRequested(bool wanted)
    implicitHeight: Math.max(labelText.implicitHeight, toggle.implicitHeight)
    AppText {
        id: labelText
        anchors.left: parent.left
        anchors.right: toggle.left
        anchors.rightMargin: 12
        anchors.verticalCenter: parent.verticalCenter
        text: root.label
        textStyle: Theme.text.bodyLarge
        wrapMode: Text.Wrap
    }
    StateSwitch {
        id: toggle
        objectName: root.switchKey
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        on: root.on
        onToggleRequested: function (wanted) { root.toggleRequested(wanted) }
    }
}

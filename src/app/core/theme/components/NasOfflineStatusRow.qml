import QtQuick
import Larkspen.Theme

// The dot and the status text of an offline NAS, in the reason's tone.
Row {
    property string text
    property color color
    spacing: 8
    Rectangle {
        anchors.verticalCenter: parent.verticalCenter
        width: 8
        height: 8
        radius: 4
        color: parent.color
    }
    AppText {
        objectName: "offlineStatus"
        text: parent.text
        textStyle: Theme.text.bodyMedium
        color: parent.color
    }
}

import QtQuick
import Larkspen.Theme

// The backup screens' app bar: a back button and the title.
Rectangle {
    id: bar
    property string title
    property string backKey
    signal back()

    height: 64
    color: Theme.colors.surface
    z: 1
    AppIconButton {
        objectName: bar.backKey
        x: 16
        anchors.verticalCenter: parent.verticalCenter
        icon: "arrow_back"
        tooltip: "Back"
        onTapped: bar.back()
    }
    AppText {
        x: 72
        width: parent.width - 88
        anchors.verticalCenter: parent.verticalCenter
        text: bar.title
        textStyle: Theme.text.titleLarge
        elide: Text.ElideRight
        maximumLineCount: 1
    }
    Rectangle {
        anchors.bottom: parent.bottom
        width: parent.width
        height: 1
        color: Theme.colors.outlineVariant
    }
}

import QtQuick
import Larkspen.Theme

// A section title with an optional action at the end.
Item {
    id: root
    property string title
    property Component action: null

    implicitWidth: 320
    implicitHeight: Math.max(titleText.implicitHeight, actionLoader.implicitHeight)

    AppText {
        id: titleText
        anchors.left: parent.left
        anchors.right: actionLoader.left
        anchors.verticalCenter: parent.verticalCenter
        text: root.title
        textStyle: Theme.text.titleMedium
        maximumLineCount: 1
        elide: Text.ElideRight
    }
    Loader {
        id: actionLoader
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        sourceComponent: root.action
    }
}

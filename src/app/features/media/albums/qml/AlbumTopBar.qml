import QtQuick
import Larkspen.Theme

// The top bar of the album screens: back, the title (plain text), the actions.
Item {
    id: root
    property string title
    property var router: null
    default property alias actions: actionRow.data

    implicitHeight: 56

    Rectangle {
        anchors.fill: parent
        color: Theme.colors.surface
    }
    AppIconButton {
        id: back
        objectName: "album-back"
        anchors.left: parent.left
        anchors.leftMargin: 8
        anchors.verticalCenter: parent.verticalCenter
        icon: "arrow_back"
        tooltip: "Back"
        visible: root.router !== null
        onTapped: root.router.pop()
    }
    AppText {
        objectName: "album-title"
        anchors.left: back.right
        anchors.leftMargin: 8
        anchors.right: actionRow.left
        anchors.rightMargin: 8
        anchors.verticalCenter: parent.verticalCenter
        text: root.title
        elide: Text.ElideRight
        textStyle: Theme.text.titleLarge
    }
    Row {
        id: actionRow
        anchors.right: parent.right
        anchors.rightMargin: 8
        anchors.verticalCenter: parent.verticalCenter
        spacing: 4
    }
    Rectangle {
        anchors.bottom: parent.bottom
        width: parent.width
        height: 1
        color: Theme.colors.outlineVariant
    }
}

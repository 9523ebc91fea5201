import QtQuick
import Larkspen.Theme

// The top bar of a media list screen: back, the title and an optional line beneath
// (plain text, elided).
Item {
    id: root
    property string title
    property string subtitle
    property var router: null

    implicitHeight: 56

    Rectangle {
        anchors.fill: parent
        color: Theme.colors.surface
    }
    AppIconButton {
        id: back
        objectName: "media-pages-back"
        anchors.left: parent.left
        anchors.leftMargin: 8
        anchors.verticalCenter: parent.verticalCenter
        icon: "arrow_back"
        tooltip: "Back"
        visible: root.router !== null
        onTapped: root.router.pop()
    }
    Column {
        anchors.left: back.right
        anchors.leftMargin: 8
        anchors.right: parent.right
        anchors.rightMargin: 16
        anchors.verticalCenter: parent.verticalCenter
        AppText {
            objectName: "media-pages-title"
            width: parent.width
            text: root.title
            elide: Text.ElideRight
            textStyle: Theme.text.titleLarge
        }
        AppText {
            objectName: "media-pages-subtitle"
            width: parent.width
            visible: root.subtitle !== ""
            text: root.subtitle
            elide: Text.ElideMiddle
            textStyle: Theme.text.bodySmall
            color: Theme.colors.onSurfaceVariant
        }
    }
    Rectangle {
        anchors.bottom: parent.bottom
        width: parent.width
        height: 1
        color: Theme.colors.outlineVariant
    }
}

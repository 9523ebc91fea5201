import QtQuick
import Larkspen.Theme

// Over the current page: "Back" away from the branch's root, then the search button,
// the notification bell and the connection chip.
Rectangle {
    id: bar
    objectName: "shell-top-bar"
    property bool backShown: false
    property var controller: null
    signal backRequested()
    signal searchRequested()

    implicitHeight: 64
    color: Theme.colors.surface

    Rectangle {
        anchors.bottom: parent.bottom
        width: parent.width
        height: 1
        color: Theme.colors.outlineVariant
    }

    AppIconButton {
        objectName: "shell-back"
        visible: bar.backShown
        x: 16
        anchors.verticalCenter: parent.verticalCenter
        icon: "arrow_back"
        tooltip: "Back"
        onTapped: bar.backRequested()
    }
    Row {
        anchors.right: parent.right
        anchors.rightMargin: 24
        anchors.verticalCenter: parent.verticalCenter
        spacing: 4
        MobileTopActions {
            anchors.verticalCenter: parent.verticalCenter
            onSearchRequested: bar.searchRequested()
        }
        Item { width: 8; height: 1 }
        ConnectionChip {
            anchors.verticalCenter: parent.verticalCenter
            controller: bar.controller
        }
    }
}

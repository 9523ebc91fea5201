import QtQuick
import Larkspen.Theme

// Shown for a location no route matches and when redirects do not settle.
Rectangle {
    id: page
    property var route: ({})
    property var router: null
    color: Theme.tokens.canvas

    Column {
        anchors.centerIn: parent
        spacing: 16
        AppText {
            objectName: "routeErrorText"
            anchors.horizontalCenter: parent.horizontalCenter
            text: page.route.error || ""
        }
        AppTextButton {
            objectName: "routeErrorHome"
            anchors.horizontalCenter: parent.horizontalCenter
            label: "Go home"
            onTapped: if (page.router) page.router.go("/")
        }
    }
}

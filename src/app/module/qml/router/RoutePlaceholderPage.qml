import QtQuick
import Larkspen.Theme

// Stands in for a route's page until the page itself is built: its name and where
// it was opened.
Rectangle {
    id: page
    property var route: ({})
    color: Theme.tokens.canvas

    Column {
        anchors.centerIn: parent
        spacing: 8
        AppText {
            objectName: "routePlaceholderName"
            anchors.horizontalCenter: parent.horizontalCenter
            textStyle: Theme.text.titleLarge
            text: page.route.page || ""
        }
        AppText {
            objectName: "routePlaceholderLocation"
            anchors.horizontalCenter: parent.horizontalCenter
            color: Theme.colors.onSurfaceVariant
            text: page.route.location || ""
        }
    }
}

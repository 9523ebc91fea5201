import QtQuick

// Shown until the app shell takes over the window.
Rectangle {
    id: page
    objectName: "rootPage"
    color: "#F7F8FA"

    Text {
        objectName: "rootTitle"
        anchors.centerIn: parent
        text: "Larkspen"
        textFormat: Text.PlainText
        font.family: "Lato"
        font.pixelSize: 32
        color: "#1B1F27"
    }
}

import QtQuick

// The start screen, shown while the sign-in state is still loading: the logo,
// centred, on a transparent background.
Item {
    id: page
    objectName: "splash-screen"

    property var route: null

    Image {
        objectName: "splash-logo"
        anchors.centerIn: parent
        width: 96
        height: 96
        sourceSize.width: 96
        sourceSize.height: 96
        fillMode: Image.PreserveAspectFit
        source: "qrc:/larkspen/brand/logo-96.png"
    }
}

import QtQuick
import QtQuick.Window
import Larkspen

Window {
    id: root
    objectName: "rootWindow"
    width: 1280
    height: 800
    minimumWidth: 360
    minimumHeight: 480
    visible: true
    title: "Larkspen"

    RootPage {
        anchors.fill: parent
    }

    Component.onCompleted: LarkspenApp.start()
}

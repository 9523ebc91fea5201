import QtQuick
import QtQuick.Window
import Larkspen
import Larkspen.Theme

Window {
    id: root
    objectName: "rootWindow"
    width: 1280
    height: 800
    minimumWidth: 360
    minimumHeight: 480
    visible: true
    title: "Larkspen"

    Binding {
        target: Theme
        property: "mode"
        value: LarkspenApp.themeMode.state.mode
    }

    RootPage {
        anchors.fill: parent
    }

    Component.onCompleted: LarkspenApp.start()
}

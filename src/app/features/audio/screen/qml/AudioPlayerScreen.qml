import QtQuick
import Larkspen
import Larkspen.Theme
import Larkspen.Player
import Larkspen.Viewer

// The page of "/media/audio/<id>": a desktop NAS file is handed to an installed
// application (a spinner under "Audio" meanwhile); anything else is loaded into the
// run's audio player and shown with its name over the player controls.
Rectangle {
    id: page
    objectName: "audioPlayerScreen"
    property var route: ({})
    readonly property string fileId: route.arguments ? (route.arguments.id || "") : ""
    // Made by LarkspenApp.audioPlayerScreen, or handed in by a test.
    property QtObject screen: null
    readonly property string body: screen ? screen.body : "loading"

    // The viewers' error page's background, so that the bar sits on the same ground.
    color: Theme.tokens.canvas

    function make() {
        if (!screen && fileId !== "") screen = LarkspenApp.audioPlayerScreen(fileId, page)
    }
    onFileIdChanged: make()
    property bool prepared: false
    function prepareOnce() {
        if (prepared || !screen) return
        prepared = true
        screen.prepare()
    }
    Component.onCompleted: {
        make()
        // After the first frame.
        Qt.callLater(prepareOnce)
    }
    Component.onDestruction: if (screen) screen.close()

    Rectangle {
        id: appBar
        objectName: "audio-app-bar"
        width: parent.width
        height: 64
        color: page.color
        z: 1
        AppIconButton {
            id: back
            objectName: "audio-back"
            x: 16
            anchors.verticalCenter: parent.verticalCenter
            icon: "arrow_back"
            tooltip: "Back"
            onTapped: if (LarkspenApp.router.canPop()) LarkspenApp.router.pop()
        }
        AppText {
            objectName: "audio-title"
            anchors.left: back.right
            anchors.leftMargin: 16
            anchors.right: parent.right
            anchors.rightMargin: 16
            anchors.verticalCenter: parent.verticalCenter
            text: page.screen ? page.screen.title : "Audio"
            textStyle: Theme.text.titleLarge
            elide: Text.ElideMiddle
        }
    }

    Item {
        id: content
        anchors.top: appBar.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom

        AppLoadingIndicator {
            objectName: "audio-delegating"
            anchors.fill: parent
            visible: page.body === "loading"
        }

        ViewerError {
            objectName: "audio-error"
            anchors.fill: parent
            visible: page.body === "error"
            error: page.screen ? page.screen.error : ({})
            retry: function () { page.screen.retry() }
        }

        Column {
            objectName: "audio-player"
            anchors.centerIn: parent
            width: Math.min(parent.width - 48, 640)
            spacing: 24
            visible: page.body === "player"

            Rectangle {
                objectName: "audio-avatar"
                anchors.horizontalCenter: parent.horizontalCenter
                width: 120
                height: 120
                radius: width / 2
                color: Theme.colors.primary
                AppIcon {
                    anchors.centerIn: parent
                    glyph: "music_note"
                    size: 56
                    color: Theme.colors.onPrimary
                }
            }
            AppText {
                objectName: "audio-name"
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                text: page.screen ? page.screen.name : ""
                textStyle: Theme.text.titleMedium
                elide: Text.ElideMiddle
            }
            PlayerControls {
                objectName: "audio-controls"
                width: parent.width
                player: LarkspenApp.audioPlayback
            }
        }
    }
}

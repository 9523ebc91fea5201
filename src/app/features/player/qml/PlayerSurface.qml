import QtQuick
import Larkspen.Player
import Larkspen.Theme

// The video of a player: contained, centred, black around it.
Rectangle {
    id: root
    property QtObject player: null
    // The engine can play video: its picture has been drawn once.
    readonly property bool pictureShown: host.pictureShown

    objectName: "video-surface"
    color: Theme.tokens.black
    clip: true

    PlayerSurfaceView {
        id: host
        objectName: "video-surface-host"
        anchors.fill: parent
        player: root.player
    }
}

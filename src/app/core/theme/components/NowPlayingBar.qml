import QtQuick
import Larkspen.Theme

// The mini player under the shell's content while the background player holds a song.
Rectangle {
    id: root
    objectName: "now-playing-bar"
    property string title
    property bool playing: false
    property var onOpen: null
    property var onTogglePlay: null
    property var onStop: null

    implicitWidth: 480
    implicitHeight: 56
    // The surface-container role, which the scheme leaves unset: surface.
    color: Theme.colors.surface

    Rectangle {
        width: parent.width
        height: 1
        color: Theme.colors.outlineVariant
    }

    Item {
        id: openArea
        objectName: "now-playing-open"
        x: 16
        width: parent.width - x - buttons.width - 8
        height: parent.height
        Row {
            anchors.verticalCenter: parent.verticalCenter
            width: parent.width
            spacing: 12
            AppIcon {
                anchors.verticalCenter: parent.verticalCenter
                glyph: "music_note"
                size: 24
                color: Theme.colors.primary
            }
            AppText {
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width - 36
                text: root.title
                textStyle: Theme.text.bodyMedium
                elide: Text.ElideRight
                maximumLineCount: 1
            }
        }
        TapHandler {
            onTapped: if (typeof root.onOpen === "function") root.onOpen()
        }
    }

    Row {
        id: buttons
        anchors.right: parent.right
        anchors.rightMargin: 8
        anchors.verticalCenter: parent.verticalCenter
        spacing: 4
        PlayerActionButton {
            objectName: "now-playing-toggle"
            icon: root.playing ? "pause" : "play_arrow"
            tooltip: root.playing ? "Pause" : "Play"
            onPressed: root.onTogglePlay
        }
        PlayerActionButton {
            objectName: "now-playing-stop"
            icon: "stop"
            tooltip: "Stop"
            onPressed: root.onStop
        }
    }
}

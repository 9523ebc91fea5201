import QtQuick
import QtQuick.Controls.Basic as B
import QtQuick.Layouts
import Larkspen.Theme
import Larkspen.Player

// The control bar of every player: position, slider and length over a centred row of
// buttons. It drives the player it is given; the switches add the optional buttons.
Item {
    id: root
    property QtObject player: null
    property bool showFullscreen: false
    property bool showSkip: false
    property bool showSpeed: false
    // Subtitle menu: shown when showSubtitles is set; choice gets -1 for "Off".
    property bool showSubtitles: false
    property alias subtitleNames: view.subtitleNames
    property alias subtitleSelected: view.subtitleSelected
    property var onSubtitleChosen: null
    // None: no lock button.
    property var onLock: null

    implicitWidth: 640
    implicitHeight: column.implicitHeight + 16

    PlayerControlsView {
        id: view
        player: root.player
    }

    Column {
        id: column
        y: 8
        width: parent.width
        spacing: 8

        RowLayout {
            x: 24
            width: parent.width - 48
            spacing: 8
            AppText {
                objectName: "player-position"
                text: view.positionText
                textStyle: Theme.text.bodySmall
                color: Theme.colors.onSurfaceVariant
            }
            B.Slider {
                id: slider
                objectName: "player-slider"
                Layout.fillWidth: true
                from: 0
                to: view.sliderMaximum
                value: view.sliderValue
                enabled: view.sliderEnabled
                live: true
                onMoved: if (root.player && view.sliderEnabled) root.player.seek(value)
                background: Rectangle {
                    x: slider.leftPadding
                    y: slider.topPadding + slider.availableHeight / 2 - height / 2
                    width: slider.availableWidth
                    height: 5
                    radius: 2.5
                    color: Theme.colors.surfaceContainerHighest
                    Rectangle {
                        width: slider.visualPosition * parent.width
                        height: parent.height
                        radius: 2.5
                        color: Theme.colors.primary
                    }
                }
                handle: Rectangle {
                    x: slider.leftPadding + slider.visualPosition * (slider.availableWidth - width)
                    y: slider.topPadding + slider.availableHeight / 2 - height / 2
                    width: 14
                    height: 14
                    radius: 7
                    color: Theme.colors.primary
                    visible: slider.enabled
                }
            }
            AppText {
                objectName: "player-duration"
                text: view.durationText
                textStyle: Theme.text.bodySmall
                color: Theme.colors.onSurfaceVariant
            }
        }

        Row {
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 8

            PlayerMenuButton {
                objectName: "player-subtitles"
                anchors.verticalCenter: parent.verticalCenter
                visible: root.showSubtitles
                icon: view.subtitleIconFilled ? "subtitles" : "subtitles_outlined"
                tooltip: "Subtitles"
                rows: view.subtitleRows
                onChosen: function (value) { if (typeof root.onSubtitleChosen === "function") root.onSubtitleChosen(value) }
            }
            PlayerMenuButton {
                objectName: "player-speed"
                anchors.verticalCenter: parent.verticalCenter
                visible: root.showSpeed
                icon: "speed"
                tooltip: view.speedTooltip
                rows: view.speedRows
                onChosen: function (value) { if (root.player) root.player.setSpeed(value) }
            }
            PlayerActionButton {
                objectName: "player-skip-back"
                anchors.verticalCenter: parent.verticalCenter
                visible: root.showSkip
                icon: "replay_10"
                tooltip: "Back 10 seconds"
                onPressed: function () { if (root.player) root.player.skip(-10) }
            }
            RoundIconButton {
                objectName: "player-play"
                anchors.verticalCenter: parent.verticalCenter
                primary: true
                size: 52
                iconSize: 32
                icon: view.playing ? "pause" : "play_arrow"
                tooltip: view.playing ? "Pause" : "Play"
                onTapped: if (root.player) root.player.togglePlay()
            }
            PlayerActionButton {
                objectName: "player-skip-forward"
                anchors.verticalCenter: parent.verticalCenter
                visible: root.showSkip
                icon: "forward_10"
                tooltip: "Forward 10 seconds"
                onPressed: function () { if (root.player) root.player.skip(10) }
            }
            PlayerActionButton {
                objectName: "player-lock"
                anchors.verticalCenter: parent.verticalCenter
                visible: typeof root.onLock === "function"
                icon: "lock"
                tooltip: "Lock controls"
                onPressed: function () { if (typeof root.onLock === "function") root.onLock() }
            }
            Item {
                width: 8  // with the row's spacing: a gap of 16
                height: 1
                visible: root.showFullscreen
            }
            PlayerActionButton {
                objectName: "player-fullscreen"
                anchors.verticalCenter: parent.verticalCenter
                visible: root.showFullscreen
                icon: view.fullscreen ? "fullscreen_exit" : "fullscreen"
                onPressed: function () { if (root.player) root.player.toggleFullscreen() }
            }
        }
    }
}

import QtQuick
import Larkspen
import Larkspen.Theme
import Larkspen.Player
import Larkspen.Viewer

// The page of "/media/video/<id>": a desktop NAS video is handed to an installed
// application (a spinner under "Video" meanwhile); anything else plays here under the
// control bar, with captions from the subtitles beside it. Always dark.
Rectangle {
    id: page
    objectName: "videoPlayerScreen"
    property var route: ({})
    readonly property string fileId: route.arguments ? (route.arguments.id || "") : ""
    // Made by LarkspenApp.videoPlayerScreen, or handed in by a test.
    property QtObject screen: null
    readonly property QtObject player: screen ? screen.player : null
    readonly property var state: player ? player.state : null
    readonly property bool playing: state ? state.playing : false
    readonly property real position: state ? state.positionSeconds : 0
    readonly property bool fullscreen: state ? state.fullscreen : false
    readonly property string body: screen ? screen.body : "loading"
    readonly property bool showBar: screen ? screen.controlsVisible && !screen.locked : true

    color: Theme.colors.surface

    // The fades of the unlock button, the large play button and the bar (tests turn
    // them off: their pages draw without a running animation clock).
    property bool fades: true
    // The dark theme while this page lives, whatever the rest of the application uses;
    // the mode before it comes back when the page goes.
    property int modeBefore: -1

    // The router hands the route in after the page is complete: the screen is made,
    // and prepared, whenever its file id comes.
    function make() {
        if (!screen && fileId !== "") screen = LarkspenApp.videoPlayerScreen(fileId, page)
        if (screen && (screen.delegating || surface.pictureShown)) Qt.callLater(prepareOnce)
    }
    onFileIdChanged: make()
    // On top again (a page above it went): the shared engine may hold another page's
    // media by now.
    onVisibleChanged: if (visible && screen && prepared) screen.shownAgain()
    // After the first frame (with the engine's picture in it when the video plays here).
    property bool prepared: false
    function prepareOnce() {
        if (prepared || !screen) return
        prepared = true
        screen.prepare()
    }
    Component.onCompleted: {
        modeBefore = Theme.mode
        Theme.mode = 2
        make()
    }
    Component.onDestruction: {
        if (screen) screen.close()
        if (modeBefore >= 0) Theme.mode = modeBefore
    }

    function close() {
        if (LarkspenApp.router.canPop()) LarkspenApp.router.pop()
    }
    // Escape closes, as the back button does.
    Shortcut {
        sequences: ["Escape"]
        enabled: page.visible
        onActivated: page.close()
    }

    Rectangle {
        id: appBar
        objectName: "video-app-bar"
        visible: !(page.screen && !page.screen.delegating && page.fullscreen)
        width: parent.width
        height: visible ? 64 : 0
        color: Theme.colors.surface
        z: 1
        AppIconButton {
            id: back
            objectName: "video-back"
            x: 16
            anchors.verticalCenter: parent.verticalCenter
            icon: "arrow_back"
            tooltip: "Back"
            onTapped: page.close()
        }
        Column {
            anchors.left: back.right
            anchors.leftMargin: 16
            anchors.right: parent.right
            anchors.rightMargin: 16
            anchors.verticalCenter: parent.verticalCenter
            AppText {
                objectName: "video-title"
                width: parent.width
                text: page.screen ? page.screen.title : "Video"
                textStyle: Theme.text.titleLarge
                elide: Text.ElideMiddle
            }
            AppText {
                objectName: "video-size"
                visible: !!page.screen && !page.screen.delegating && page.screen.hasEntry
                text: page.screen ? FileKit.formatBytes(page.screen.sizeBytes) : ""
                textStyle: Theme.text.bodySmall
                color: Theme.colors.onSurfaceVariant
            }
        }
    }

    Item {
        id: content
        anchors.top: appBar.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom

        AppLoadingIndicator {
            objectName: "video-delegating"
            anchors.fill: parent
            visible: page.body === "loading"
        }

        ViewerError {
            objectName: "video-error"
            anchors.fill: parent
            visible: page.body === "error"
            error: page.screen ? { "icon": page.screen.errorIcon, "title": page.screen.errorTitle,
                                   "hint": page.screen.errorHint } : ({})
            retry: function () { page.screen.retry() }
        }

        EmptyState {
            objectName: "video-failed"
            anchors.centerIn: parent
            width: Math.min(parent.width, 480)
            visible: page.body === "failed"
            icon: "videocam_off"
            title: "This video cannot be played here"
            message: "The player on this device could not play it. Another app may be able to."
            action: failedActions
        }
        Component {
            id: failedActions
            Row {
                spacing: 0
                PrimaryButton {
                    objectName: "video-open-elsewhere"
                    visible: page.screen && page.screen.canOpenElsewhere
                    label: "Open with another app"
                    onTapped: page.screen.openElsewhere()
                }
                Item {
                    visible: page.screen && page.screen.canOpenElsewhere
                    width: 12
                    height: 1
                }
                SecondaryButton {
                    objectName: "video-try-again"
                    label: "Try again"
                    onTapped: page.screen.retry()
                }
            }
        }

        Item {
            id: playerArea
            anchors.fill: parent
            visible: page.body === "player"

            Rectangle {
                id: videoArea
                objectName: "video-area"
                anchors.top: parent.top
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.bottom: bar.top
                anchors.leftMargin: page.fullscreen ? 0 : 24
                anchors.rightMargin: page.fullscreen ? 0 : 24
                radius: page.fullscreen ? 0 : 16
                color: Theme.colors.surfaceContainerHighest
                clip: true

                PlayerSurface {
                    id: surface
                    anchors.fill: parent
                    onPictureShownChanged: if (pictureShown) Qt.callLater(page.prepareOnce)
                    radius: videoArea.radius
                    player: page.player
                }

                // Taps and double taps: the kit's gestures hold a single tap back for the
                // double-click interval, so a double tap never toggles the controls.
                TileGestures {
                    id: tapArea
                    objectName: "video-tap-area"
                    anchors.fill: parent
                    doubleTaps: true
                    property real pressX: 0
                    onTapped: if (page.screen) page.screen.surfaceTap()
                    onDoubleTapped: if (page.screen) page.screen.surfaceDoubleTap(tapArea.pressX, tapArea.width)
                    PointHandler {
                        onActiveChanged: if (active) tapArea.pressX = point.position.x
                    }
                }

                CaptionText {
                    objectName: "video-caption"
                    anchors.horizontalCenter: parent.horizontalCenter
                    anchors.bottom: parent.bottom
                    anchors.bottomMargin: 16
                    visible: text !== ""
                    text: page.screen ? page.screen.caption : ""
                    enabled: false
                }

                RoundIconButton {
                    objectName: "video-unlock"
                    anchors.top: parent.top
                    anchors.right: parent.right
                    anchors.margins: 16
                    visible: opacity > 0
                    enabled: page.screen && page.screen.locked && page.screen.controlsVisible
                    opacity: enabled ? 1 : 0
                    Behavior on opacity {
                        enabled: page.fades
                        NumberAnimation { duration: 120; easing.type: Easing.OutCubic }
                    }
                    icon: "lock_open"
                    tooltip: "Unlock controls"
                    onTapped: page.screen.setLocked(false)
                }

                AppLoadingIndicator {
                    objectName: "video-buffering"
                    anchors.centerIn: parent
                    size: 48
                    visible: page.playing && page.state && page.state.buffering
                }

                RoundIconButton {
                    objectName: "video-play-overlay"
                    anchors.centerIn: parent
                    size: 72
                    iconSize: 36
                    primary: true
                    visible: opacity > 0
                    enabled: !page.playing && !(page.screen && page.screen.locked)
                    opacity: enabled ? 1 : 0
                    Behavior on opacity {
                        enabled: page.fades
                        NumberAnimation { duration: 120; easing.type: Easing.OutCubic }
                    }
                    icon: page.playing ? "pause" : "play_arrow"
                    tooltip: page.playing ? "Pause" : "Play"
                    onTapped: page.player.togglePlay()
                }
            }

            PlayerControls {
                id: bar
                objectName: "video-controls-bar"
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                player: page.player
                showFullscreen: true
                showSkip: true
                showSpeed: true
                showSubtitles: true
                subtitleNames: page.screen ? page.screen.subtitleNames : []
                subtitleSelected: page.screen ? page.screen.subtitleSelected : -1
                onSubtitleChosen: function (index) { page.screen.selectSubtitle(index) }
                onLock: function () { page.screen.setLocked(true) }
                enabled: page.showBar
                opacity: page.showBar ? 1 : 0
                Behavior on opacity {
                        enabled: page.fades
                        NumberAnimation { duration: 120; easing.type: Easing.OutCubic }
                    }

                // Any press on the bar keeps it up (and restarts the 3 s while playing);
                // the press goes on to the bar's buttons.
                MouseArea {
                    anchors.fill: parent
                    z: 10
                    enabled: bar.enabled
                    onPressed: mouse => {
                        if (page.screen) page.screen.showControls()
                        mouse.accepted = false
                    }
                }
            }
        }
    }
}

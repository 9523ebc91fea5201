import QtQuick
import Larkspen
import Larkspen.Theme

// The local song's mini player under the shell's content: no room without a song; a
// tap on the name sets the song's scope back and reopens its audio screen, which finds
// the song already loaded.
Item {
    id: bar
    objectName: "local-song-bar"

    // The router the audio route goes to (the shell's).
    property var router: LarkspenApp.router
    // Made by LarkspenApp.localSongBar, or handed in by a test.
    property QtObject model: null
    readonly property bool shown: model ? model.shown : false

    visible: shown
    implicitHeight: shown ? nowPlaying.implicitHeight : 0
    height: implicitHeight

    Component.onCompleted: {
        if (!model)
            model = LarkspenApp.localSongBar(bar);
    }

    NowPlayingBar {
        id: nowPlaying
        width: parent.width
        title: bar.model ? bar.model.title : ""
        playing: bar.model ? bar.model.playing : false
        onOpen: () => {
            const id = bar.model.reopen();
            if (id !== "" && bar.router)
                bar.router.push(bar.router.mediaAudioPath(id));
        }
        onTogglePlay: () => bar.model.togglePlay()
        onStop: () => bar.model.stop()
    }
}

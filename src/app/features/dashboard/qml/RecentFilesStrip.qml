import QtQuick
import Larkspen.Theme
import Larkspen.Dashboard

// The newest files of the NAS in a row that scrolls sideways (and drags with the
// mouse); a tap opens the entry.
MouseDragScroll {
    id: root
    property var files: []
    property var client: null
    property string cacheScope
    property var openFile: null

    objectName: "recent-files-strip"
    implicitWidth: 600
    implicitHeight: 56

    ListView {
        id: strip
        objectName: "recent-files-list"
        width: root.width
        height: 56
        orientation: ListView.Horizontal
        spacing: 12
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        model: root.files ? root.files.length : 0
        delegate: FileChipTile {
            required property int index
            objectName: "recent-file-" + index
            entry: root.files[index]
            client: root.client
            cacheScope: root.cacheScope
            onTapped: if (root.openFile) root.openFile(root.files[index])
        }
    }
}

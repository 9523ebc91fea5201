import QtQuick
import Larkspen.Theme

// Takes files dragged in from the desktop: the drop overlay covers the content
// while a drag of file URLs hovers over it; a drop first hides it, then hands every
// item (folders too: path, name, folder flag, and mimeType and length when known)
// to one `dropped`. It always accepts.
Item {
    id: root
    property bool dragging: false
    default property alias content: holder.data
    signal dropped(var items)

    Item {
        id: holder
        anchors.fill: parent
    }

    DropArea {
        objectName: "fileDropArea"
        anchors.fill: parent
        keys: ["text/uri-list"]
        onEntered: drag => {
            drag.accepted = true
            root.dragging = true
        }
        onExited: root.dragging = false
        onDropped: drop => {
            root.dragging = false
            const items = FileKit.droppedItems(drop.urls)
            drop.accept(Qt.CopyAction)
            root.dropped(items)
        }
    }

    DropOverlay {
        anchors.fill: parent
        visible: root.dragging
    }
}

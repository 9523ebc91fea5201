import QtQuick
import Larkspen.Theme

// Stands in for the shared file viewer (a later step): the kind's icon and the file's
// name; it keeps the addresses the viewer will load.
Item {
    id: root
    objectName: "share-file-viewer"
    property string kind: "none"
    property string name
    property string contentUrl
    property string webUrl

    Column {
        anchors.centerIn: parent
        width: parent.width - 32
        spacing: 8
        AppIcon {
            anchors.horizontalCenter: parent.horizontalCenter
            glyph: root.kind === "image" ? "photo_library" : root.kind === "video" ? "play_circle_outlined"
                 : root.kind === "audio" ? "music_note" : "description"
            size: 48
        }
        AppText {
            width: parent.width
            text: root.name
            textStyle: Theme.text.bodySmall
            color: Theme.colors.onSurfaceVariant
            horizontalAlignment: Text.AlignHCenter
            elide: Text.ElideMiddle
        }
    }
}

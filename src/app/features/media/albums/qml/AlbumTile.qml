import QtQuick
import Larkspen.Theme

// One album of the list: the album glyph and its name; an album shared with the
// user shows the group glyph at the end.
AppCard {
    id: root
    property var album: ({})
    property bool owned: true

    objectName: "album-tile-" + (album.id || "")
    tappable: true
    inset: 12

    Row {
        width: parent.width
        spacing: 12
        AppIcon {
            anchors.verticalCenter: parent.verticalCenter
            glyph: "photo_album"
            color: Theme.colors.primary
        }
        AppText {
            objectName: "album-tile-name"
            anchors.verticalCenter: parent.verticalCenter
            width: parent.width - 24 - 12 - (sharedIcon.visible ? 20 + 12 : 0)
            text: root.album.name || ""
            elide: Text.ElideRight
            textStyle: Theme.text.titleSmall
        }
        AppIcon {
            id: sharedIcon
            objectName: "album-tile-shared"
            anchors.verticalCenter: parent.verticalCenter
            visible: !root.owned
            glyph: "group"
            size: 20
        }
    }
}

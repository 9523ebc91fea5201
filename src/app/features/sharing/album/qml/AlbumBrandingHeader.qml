import QtQuick
import Larkspen.Theme
import Larkspen.ShareAlbum

// The studio's header over a shared album: its 40 x 40 logo while it loads, then the
// studio name; a logo that fails is hidden after the frame.
Item {
    id: root
    objectName: "share-album-branding"
    property string studioName
    property bool hasLogo: false
    property string logoUrl
    property var client: null
    property bool logoFailed: false
    implicitHeight: 40

    Row {
        anchors.fill: parent
        spacing: 12
        AlbumImage {
            id: logo
            objectName: "share-album-logo"
            visible: root.hasLogo && !root.logoFailed
            width: 40
            height: 40
            cover: false
            client: root.client
            source: root.hasLogo ? root.logoUrl : ""
            onFailed: KitServices.atEndOfFrame(root, function () { root.logoFailed = true })
        }
        AppText {
            objectName: "share-album-studio-name"
            width: parent.width - (logo.visible ? logo.width + parent.spacing : 0)
            anchors.verticalCenter: parent.verticalCenter
            text: root.studioName
            textStyle: Theme.text.titleLarge
            maximumLineCount: 1
            elide: Text.ElideRight
        }
    }
}

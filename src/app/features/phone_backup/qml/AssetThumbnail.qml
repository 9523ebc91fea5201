import QtQuick
import Larkspen
import Larkspen.Theme

// The picture of one photo-library asset, asked again at every build: a plain box
// while it loads and when there is none; a reload keeps the last picture meanwhile.
Rectangle {
    id: thumb
    property string assetId
    readonly property var loader: LarkspenApp.assetThumbnail(thumb)
    readonly property bool hasPicture: !!loader && loader.source !== "" && picture.status === Image.Ready

    color: Theme.colors.surfaceContainerHighest
    clip: true

    function reload() { if (thumb.loader && thumb.assetId !== "") thumb.loader.load(thumb.assetId) }
    onAssetIdChanged: reload()
    Component.onCompleted: reload()

    Image {
        id: picture
        objectName: "assetThumbnailImage"
        anchors.fill: parent
        source: thumb.loader ? thumb.loader.source : ""
        fillMode: Image.PreserveAspectCrop
        asynchronous: false
        cache: false
        visible: thumb.hasPicture
    }
}

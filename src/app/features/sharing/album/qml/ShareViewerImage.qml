import QtQuick
import Larkspen.Theme
import Larkspen.ShareAlbum

// One picture page of the shared album viewer: the best address the link allows, then
// the smaller ones (ShareViewerPicture decides), with the studio's mark when given.
Item {
    id: root
    property var album: null
    property int fileIndex: -1
    property string fileId
    property var client: null
    property bool marked: false
    property string studioName
    property bool hasLogo: false
    property string logoUrl
    // Made once per page and gone with it.
    property var steps: null
    objectName: "viewer-image-" + fileId

    Component.onCompleted: if (album) steps = album.picture(fileIndex, root)

    readonly property bool givenUp: !!steps && steps.givenUp
    readonly property string address: steps ? steps.address : ""
    readonly property string loadKey: steps ? steps.loadKey : ""

    Component {
        id: plainPicture
        AlbumImage {
            objectName: "share-album-viewer-picture"
            cover: false
            client: root.client
            source: root.address
            loadKey: root.loadKey
            onFailed: httpStatus => KitServices.atEndOfFrame(root, function () {
                if (root.steps) root.steps.failed(httpStatus)
            })
            BrokenImagePlaceholder {
                anchors.fill: parent
                visible: parent.status === AlbumImage.Error
            }
        }
    }

    Loader {
        id: pictureHost
        anchors.fill: parent
        active: !root.givenUp && !root.marked && root.address !== ""
        sourceComponent: plainPicture
    }

    // A watermarked album with studio branding: the picture under the studio's mark,
    // placed once the picture's size is known.
    Loader {
        anchors.fill: parent
        active: !root.givenUp && root.marked && root.address !== ""
        sourceComponent: StudioMarkOverlay {
            id: overlay
            objectName: "share-album-marked-picture"
            imageSize: markedPicture.status === AlbumImage.Ready ? markedPicture.sourceSize : undefined
            studioName: root.studioName
            logoBuilder: root.hasLogo ? logoComponent : null
            AlbumImage {
                id: markedPicture
                objectName: "share-album-viewer-picture"
                width: overlay.width
                height: overlay.height
                cover: false
                client: root.client
                source: root.address
                loadKey: root.loadKey
                onFailed: httpStatus => KitServices.atEndOfFrame(root, function () {
                    if (root.steps) root.steps.failed(httpStatus)
                })
                BrokenImagePlaceholder {
                    anchors.fill: parent
                    visible: parent.status === AlbumImage.Error
                }
            }
        }
    }

    Component {
        id: logoComponent
        AlbumImage {
            objectName: "studio-mark-logo"
            property bool failed: status === AlbumImage.Error
            cover: false
            client: root.client
            source: root.logoUrl
        }
    }

    EmptyState {
        objectName: "share-album-no-preview"
        anchors.fill: parent
        visible: root.givenUp
        icon: "broken_image_rounded"
        title: "A preview is not available yet."
    }

    Rectangle {
        objectName: "share-album-larger-view-note"
        visible: !root.givenUp && !!root.steps && root.steps.captionShown
        anchors.bottom: parent.bottom
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottomMargin: 24
        width: Math.min(parent.width - 32, note.implicitWidth + 24)
        height: note.implicitHeight + 12
        radius: height / 2
        color: Theme.withAlpha(Theme.tokens.black, 0.6)
        AppText {
            id: note
            anchors.centerIn: parent
            width: parent.width - 24
            horizontalAlignment: Text.AlignHCenter
            text: "A larger view is not available for this file."
            textStyle: Theme.text.bodySmall
            color: Theme.tokens.white
            elide: Text.ElideRight
        }
    }
}

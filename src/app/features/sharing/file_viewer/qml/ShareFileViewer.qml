import QtQuick
import Larkspen
import Larkspen.Theme
import Larkspen.ShareAlbum
import Larkspen.Viewer
import Larkspen.Pdf
import Larkspen.Player

// The inline preview of a single shared file, by the kind the NAS reported: the web
// copy of a picture, a video or song in a player of its own, the beginning of a text
// file, the pages of a PDF; anything else an empty box. Everything loads from the
// public addresses it is given (they carry the share pass), never with credentials.
Item {
    id: root
    objectName: "share-file-viewer"
    property string kind: "none"
    property string contentUrl
    property string webUrl
    // The text and PDF pages' logic, made once the address is known; gone with the viewer.
    property var model: null
    readonly property string body: model ? model.body : ""

    function build() {
        if (model || contentUrl === "" || (kind !== "text" && kind !== "pdf"))
            return;
        model = LarkspenApp.shareFileViewer(kind, contentUrl, root);
        if (model)
            model.start();
    }
    Component.onCompleted: build()
    onContentUrlChanged: {
        if (model && contentUrl !== "")
            model.reload(contentUrl);
        else
            build();
    }

    AlbumPictureClient {
        id: pictures
    }

    AlbumImage {
        objectName: "share-viewer-image"
        visible: root.kind === "image"
        anchors.fill: parent
        cover: false
        client: pictures.handle
        source: root.kind === "image" ? root.webUrl : ""
        loadKey: root.kind === "image" ? root.webUrl : ""
        BrokenImagePlaceholder {
            anchors.fill: parent
            visible: parent.status === AlbumImage.Error
        }
    }

    // A video (with its picture) or a song (the controls only) under a player of its own,
    // opened on the content address without headers.
    Loader {
        objectName: "share-viewer-media"
        anchors.fill: parent
        active: (root.kind === "video" || root.kind === "audio") && root.contentUrl !== ""
        visible: active
        sourceComponent: Item {
            id: media
            property var player: null
            Component.onCompleted: {
                media.player = LarkspenApp.sharePlayer(media);
                if (media.player)
                    media.player.openUrl(root.contentUrl);
            }
            Connections {
                target: root
                function onContentUrlChanged() {
                    if (media.player && root.contentUrl !== "")
                        media.player.openUrl(root.contentUrl);
                }
            }
            PlayerSurface {
                objectName: "share-viewer-video"
                visible: root.kind === "video"
                anchors.top: parent.top
                anchors.bottom: controls.top
                width: parent.width
                player: media.player
            }
            PlayerControls {
                id: controls
                objectName: "share-viewer-controls"
                anchors.bottom: parent.bottom
                anchors.bottomMargin: root.kind === "audio" ? (parent.height - height) / 2 : 0
                width: parent.width
                player: media.player
            }
        }
    }

    AppLoadingIndicator {
        objectName: "share-viewer-loading"
        visible: root.body === "loading"
        anchors.centerIn: parent
    }

    ViewerError {
        objectName: "share-viewer-error"
        visible: root.body === "error"
        anchors.fill: parent
        color: "transparent"
        error: root.model ? {
            "icon": root.model.errorIcon,
            "title": root.model.errorTitle,
            "hint": root.model.errorHint
        } : ({})
        retry: function () {
            if (root.model)
                root.model.retry();
        }
    }

    Flickable {
        id: textArea
        objectName: "share-viewer-text"
        visible: root.body === "text"
        anchors.fill: parent
        anchors.margins: 16
        clip: true
        contentWidth: width
        contentHeight: textBody.implicitHeight
        flickableDirection: Flickable.VerticalFlick
        boundsBehavior: Flickable.StopAtBounds

        TextEdit {
            id: textBody
            objectName: "share-viewer-text-body"
            width: textArea.width
            text: root.body === "text" && root.model ? root.model.text : ""
            textFormat: TextEdit.PlainText
            readOnly: true
            selectByMouse: true
            wrapMode: TextEdit.Wrap
            font: Theme.fontOf(Theme.text.bodyMedium, -1)
            color: Theme.colors.onSurface
            selectionColor: Theme.colors.primary
            selectedTextColor: Theme.colors.onPrimary
        }
    }

    PdfPagesView {
        objectName: "share-viewer-pages"
        visible: root.body === "pages"
        anchors.fill: parent
        pages: root.body === "pages" && root.model ? root.model.pages : null
    }
}

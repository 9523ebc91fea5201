import QtQuick
import Larkspen.Theme
import Larkspen.ShareAlbum
import Larkspen.ShareFileViewer

// The card of a single shared file: the inline preview where the link allows it, the
// file row, expiry and remaining downloads, then Download or the preview notice.
Column {
    id: card
    property var landing: null
    readonly property var st: landing ? landing.state : null
    readonly property bool previewLink: !!st && st.previewLink
    readonly property bool preview: !!st && st.showsPreview
    // "anonymous|" + the Unix seconds when the preview link's card is first shown.
    readonly property string watermarkHeader: landing && previewLink ? landing.watermarkHeader() : ""
    spacing: 16

    Rectangle {
        objectName: "share-preview-image"
        visible: card.preview
        width: card.width
        height: card.st ? card.st.previewHeight : 0
        radius: 12
        clip: true
        color: Theme.colors.surfaceContainerHighest

        ShareFileViewer {
            anchors.fill: parent
            kind: card.st ? card.st.viewable : "none"
            contentUrl: card.landing && card.preview ? card.landing.contentUrl : ""
            webUrl: card.landing && card.preview ? card.landing.webUrl : ""
        }
        WatermarkOverlay {
            anchors.fill: parent
            visible: card.previewLink
            header: card.watermarkHeader
        }
    }

    Item {
        objectName: "share-file-row"
        width: card.width
        height: Math.max(fileIcon.height, nameColumn.implicitHeight)

        FileTypeIcon {
            id: fileIcon
            name: card.st ? card.st.name : ""
            size: 48
            iconSize: 28
            anchors.verticalCenter: parent.verticalCenter
        }
        Column {
            id: nameColumn
            x: fileIcon.width + 12
            width: parent.width - x
            anchors.verticalCenter: parent.verticalCenter
            spacing: 2
            AppText {
                objectName: "share-file-name"
                width: parent.width
                text: card.st ? card.st.name : ""
                textStyle: Theme.text.titleMedium
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
            }
            AppText {
                objectName: "share-file-size"
                width: parent.width
                text: card.st ? FileKit.formatBytes(card.st.sizeBytes) : ""
                textStyle: Theme.text.bodySmall
                color: Theme.colors.onSurfaceVariant
            }
        }
        WatermarkOverlay {
            anchors.fill: parent
            visible: card.previewLink && !card.preview
            header: card.watermarkHeader
        }
    }

    AppText {
        objectName: "share-expires"
        visible: !!card.st && card.st.expiresText !== ""
        width: card.width
        text: card.st ? "Expires " + card.st.expiresText : ""
        textStyle: Theme.text.bodySmall
        color: Theme.colors.onSurfaceVariant
    }
    AppText {
        objectName: "share-downloads-left"
        visible: !!card.st && card.st.hasDownloadLimit
        width: card.width
        text: card.st ? card.st.downloadsLeft + " downloads remaining" : ""
        textStyle: Theme.text.bodySmall
        color: Theme.colors.onSurfaceVariant
    }
    ShareNotViewableNotice {
        visible: !!card.st && card.st.showsNotViewable
        width: card.width
    }
    StatusBanner {
        objectName: "share-preview-notice"
        visible: card.previewLink
        width: card.width
        icon: "visibility"
        tone: AppStatusTone.Info
        message: "Preview only -- this link cannot be used to download the file."
    }
    StatusBanner {
        objectName: "share-download-unavailable"
        visible: !card.previewLink && !!card.st && card.st.canDownload && card.st.downloadUnavailable
        width: card.width
        icon: "error_outline"
        tone: AppStatusTone.Danger
        message: "Your NAS has no web address that other people can reach, so this link cannot be made. Turn on a Larkspen address in Settings, then try again."
    }
    PrimaryButton {
        objectName: "share-download-button"
        visible: !card.previewLink && !!card.st && card.st.canDownload
        fullWidth: true
        icon: "download"
        label: "Download"
        onTapped: if (card.landing) card.landing.download()
    }
}

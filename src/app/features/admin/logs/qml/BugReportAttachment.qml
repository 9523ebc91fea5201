import QtQuick
import Larkspen
import Larkspen.Theme

// One image of a report: loading, failed (with "Retry"), shown fitted with rounded
// corners, or not previewable (with "Download").
Item {
    id: item
    objectName: "bugreport-attachment-" + ordinal
    property string reportId
    property int ordinal: 0
    property real sizeBytes: 0
    readonly property var handle: LarkspenApp.adminLogs ? LarkspenApp.adminLogs.attachment(reportId, ordinal, item) : null
    readonly property var image: handle ? handle.controller : null
    readonly property bool loading: !image || image.isLoading
    height: content.height + 16

    Item {
        id: content
        width: parent.width
        height: item.loading ? 80 : (item.image.failed || !item.image.previewable) ? issue.height : shown.height

        Skeleton {
            width: parent.width
            shape: "tile"
            visible: item.loading
        }
        // Fitted inside the width, never enlarged.
        Image {
            id: shown
            objectName: "bugreport-attachment-" + item.ordinal + "-image"
            visible: !item.loading && !item.image.failed && item.image.previewable
            readonly property real fit: sourceSize.width > 0 ? Math.min(1, content.width / sourceSize.width) : 0
            x: (content.width - width) / 2
            width: sourceSize.width * fit
            height: sourceSize.height * fit
            source: !item.loading && item.image.previewable ? item.image.imageSource : ""
        }
        AppCard {
            id: issue
            width: parent.width
            visible: !item.loading && (item.image.failed || !item.image.previewable)
            Column {
                width: parent.width
                spacing: 8
                AppText {
                    width: parent.width
                    text: item.image && item.image.failed
                          ? "Image " + (item.ordinal + 1) + " could not be loaded."
                          : "Image " + (item.ordinal + 1) + " is not previewable (" + item.sizeBytes + " bytes)."
                    textStyle: Theme.text.bodySmall
                    color: Theme.colors.outline
                    wrapMode: Text.Wrap
                }
                SecondaryButton {
                    objectName: item.image && item.image.failed ? "bugreport-attachment-" + item.ordinal + "-retry"
                                                                 : "bugreport-attachment-" + item.ordinal + "-download"
                    label: item.image && item.image.failed ? "Retry" : "Download"
                    icon: item.image && item.image.failed ? "" : "download"
                    onTapped: {
                        if (item.image.failed) LarkspenApp.adminLogs.retryAttachment(item.reportId, item.ordinal)
                        else LarkspenApp.adminLogs.downloadAttachment(item.reportId, item.ordinal)
                    }
                }
            }
        }
    }
}

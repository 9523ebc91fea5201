import QtQuick
import Larkspen.Theme

// One job of the upload list: its name with retry (failed only) and dismiss, its
// progress, and below either the transfer line, "Done", the wait or the error.
Column {
    id: row
    property var job
    property string stats
    signal retry()
    signal dismiss()

    readonly property string jobId: job ? job.id : ""
    readonly property string status: job ? job.status : ""
    spacing: 6

    Item {
        width: row.width
        height: 28
        AppText {
            anchors.left: parent.left
            anchors.right: buttons.left
            anchors.rightMargin: 4
            anchors.verticalCenter: parent.verticalCenter
            text: row.job ? row.job.name : ""
            textStyle: Theme.text.bodyMedium
            elide: Text.ElideRight
            maximumLineCount: 1
        }
        Row {
            id: buttons
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            UploadIconButton {
                objectName: "upload-retry-" + row.jobId
                visible: row.status === "failed"
                glyph: "refresh"
                tooltip: "Retry"
                onClicked: row.retry()
            }
            UploadIconButton {
                objectName: "upload-dismiss-" + row.jobId
                glyph: "close"
                tooltip: "Dismiss"
                onClicked: row.dismiss()
            }
        }
    }
    AppProgressBar {
        width: row.width
        height: 6
        value: row.job ? row.job.fraction : 0
        tone: row.status === "failed" ? AppStatusTone.Danger
            : row.status === "done" ? AppStatusTone.Success : AppStatusTone.Neutral
    }
    AppText {
        objectName: "upload-stats-" + row.jobId
        visible: row.status === "running" && row.stats !== ""
        width: row.width
        text: row.stats
        textStyle: Theme.text.bodySmall
        color: Theme.colors.onSurfaceVariant
        elide: Text.ElideRight
    }
    AppText {
        objectName: "upload-done-" + row.jobId
        visible: row.status === "done"
        width: row.width
        text: "Done"
        textStyle: Theme.text.bodySmall
        color: Theme.status.success
    }
    AppText {
        objectName: "upload-waiting-" + row.jobId
        visible: row.status === "waiting"
        width: row.width
        text: "Waiting for connection"
        textStyle: Theme.text.bodySmall
        color: Theme.colors.onSurfaceVariant
    }
    AppText {
        objectName: "upload-error-" + row.jobId
        visible: row.status === "failed" && row.job.errorMessage !== ""
        width: row.width
        text: row.job ? row.job.errorMessage : ""
        textStyle: Theme.text.bodySmall
        color: Theme.colors.error
        wrapMode: Text.Wrap
    }
}

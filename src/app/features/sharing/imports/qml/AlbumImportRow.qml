import QtQuick
import Larkspen.Theme

// One album import job: name and folder, progress, counts, state and its actions.
Column {
    id: root
    property var row: ({})
    readonly property string jobId: row.id || ""
    signal action(string verb, string id)

    objectName: "album-import-" + jobId
    topPadding: 12
    bottomPadding: 12
    spacing: 4

    AppText {
        objectName: "album-import-name-" + root.jobId
        width: parent.width
        text: root.row.albumName || ""
        textFormat: Text.PlainText
        textStyle: Theme.text.titleSmall
        elide: Text.ElideRight
    }
    AppText {
        objectName: "album-import-into-" + root.jobId
        width: parent.width
        text: root.row.into || ""
        textFormat: Text.PlainText
        textStyle: Theme.text.bodySmall
        color: Theme.colors.onSurfaceVariant
        elide: Text.ElideRight
    }
    AppProgressBar {
        objectName: "album-import-bar-" + root.jobId
        visible: root.row.showsBar === true
        width: parent.width
        value: root.row.progress || 0
    }
    AppText {
        objectName: "album-import-count-" + root.jobId
        visible: text !== ""
        text: root.row.count || ""
        textStyle: Theme.text.bodySmall
    }
    AppText {
        objectName: "album-import-state-" + root.jobId
        width: parent.width
        wrapMode: Text.Wrap
        text: root.row.stateText || ""
        textStyle: Theme.text.bodyMedium
        color: root.row.failed === true ? Theme.colors.error : Theme.colors.onSurface
    }
    AppText {
        objectName: "album-import-failed-" + root.jobId
        visible: text !== ""
        width: parent.width
        wrapMode: Text.Wrap
        text: root.row.failedLine || ""
        textStyle: Theme.text.bodySmall
    }
    AppText {
        objectName: "album-import-refused-" + root.jobId
        visible: text !== ""
        width: parent.width
        wrapMode: Text.Wrap
        text: root.row.refusedLine || ""
        textStyle: Theme.text.bodySmall
    }
    AppText {
        objectName: "album-import-unverified-" + root.jobId
        visible: text !== ""
        width: parent.width
        wrapMode: Text.Wrap
        text: root.row.unverifiedLine || ""
        textStyle: Theme.text.bodySmall
    }
    Flow {
        width: parent.width
        spacing: 4
        AppTextButton {
            objectName: "album-import-pause-" + root.jobId
            visible: root.row.canPause === true
            label: "Pause"
            onTapped: root.action("pause", root.jobId)
        }
        AppTextButton {
            objectName: "album-import-resume-" + root.jobId
            visible: root.row.canResume === true
            label: "Resume"
            onTapped: root.action("resume", root.jobId)
        }
        AppTextButton {
            objectName: "album-import-password-" + root.jobId
            visible: root.row.needsPassword === true
            label: "Enter password"
            onTapped: root.action("password", root.jobId)
        }
        AppTextButton {
            objectName: "album-import-cancel-" + root.jobId
            visible: root.row.canCancel === true
            label: "Cancel"
            onTapped: root.action("cancel", root.jobId)
        }
        AppTextButton {
            objectName: "album-import-try-again-" + root.jobId
            visible: root.row.canTryAgain === true
            label: "Try again"
            onTapped: root.action("retry", root.jobId)
        }
        AppTextButton {
            objectName: "album-import-open-" + root.jobId
            visible: root.row.canOpen === true
            label: "Open folder"
            onTapped: root.action("open", root.jobId)
        }
        AppTextButton {
            objectName: "album-import-retry-" + root.jobId
            visible: root.row.canRetry === true
            label: "Retry"
            onTapped: root.action("retry", root.jobId)
        }
    }
}

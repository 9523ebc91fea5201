import QtQuick
import Larkspen.Theme
import Larkspen.Files.Uploads

// The uploads of the file browser: at the desktop width class a list card with a row
// per job, narrower one summary card. Redrawn every second while a job runs; with no
// jobs it takes no space. The screen passes the browser's jobs and handles retry and
// dismiss.
Item {
    id: panel
    objectName: "upload-panel"
    // UploadJob values (the browser state's uploads).
    property var jobs: []
    // The width that picks the layout: the window's.
    property real windowWidth: Window.width
    readonly property bool desktop: Kit.isDesktop(windowWidth)
    readonly property bool empty: texts.count === 0
    signal retryRequested(string jobId)
    signal dismissRequested(string jobId)

    visible: !empty
    implicitWidth: empty ? 0 : (desktop ? 320 : 360)
    implicitHeight: empty ? 0 : (desktop ? list.height : summary.height)

    UploadPanelModel {
        id: texts
        objectName: "upload-panel-texts"
        jobs: panel.jobs
    }

    AppCard {
        id: list
        objectName: "upload-list"
        visible: panel.desktop && !panel.empty
        raised: true
        inset: 16
        width: Math.min(320, panel.width)
        height: listColumn.implicitHeight + 2 * inset

        Column {
            id: listColumn
            width: parent.width
            AppText {
                text: "Uploads"
                textStyle: Theme.text.titleSmall
                weight: 600
            }
            Item { width: 1; height: 8 }
            Repeater {
                model: texts.count
                delegate: Column {
                    required property int index
                    width: listColumn.width
                    UploadJobRow {
                        id: jobRow
                        width: parent.width
                        job: texts.jobs[index]
                        stats: texts.statsFor(jobRow.jobId, texts.revision)
                        onRetry: panel.retryRequested(jobRow.jobId)
                        onDismiss: panel.dismissRequested(jobRow.jobId)
                    }
                    Item { width: 1; height: 8 }
                }
            }
        }
    }

    AppCard {
        id: summary
        objectName: "upload-summary"
        visible: !panel.desktop && !panel.empty
        raised: false
        inset: 16
        width: panel.width
        height: summaryRow.implicitHeight + 2 * inset

        Row {
            id: summaryRow
            width: parent.width
            spacing: 12
            AppIcon {
                glyph: "cloud_upload"
                size: 24
                color: Theme.colors.primary
            }
            Column {
                width: summaryRow.width - 36
                spacing: 6
                AppText {
                    objectName: "upload-headline"
                    width: parent.width
                    text: texts.headline
                    textStyle: Theme.text.titleSmall
                    weight: 600
                    elide: Text.ElideRight
                }
                AppProgressBar {
                    width: parent.width
                    height: 6
                    value: texts.meanFraction
                    tone: texts.anyFailed ? AppStatusTone.Danger : AppStatusTone.Neutral
                }
                AppText {
                    objectName: "upload-stats-summary"
                    visible: texts.anyRunning && texts.summaryLine !== ""
                    width: parent.width
                    text: texts.summaryLine
                    textStyle: Theme.text.bodySmall
                    color: Theme.colors.onSurfaceVariant
                    elide: Text.ElideRight
                }
                AppText {
                    objectName: "upload-error-summary"
                    visible: texts.firstError !== ""
                    width: parent.width
                    text: texts.firstError
                    textStyle: Theme.text.bodySmall
                    color: Theme.colors.error
                    wrapMode: Text.Wrap
                }
            }
        }
    }
}

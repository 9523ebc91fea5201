import QtQuick
import Larkspen
import Larkspen.Theme

// "/settings/admin/bugreports/:id": one submitted report. Nothing is kept here: the
// report and each image come from their family entries, held while the page lives.
Item {
    id: page
    objectName: "bugreport-detail-screen"

    property var route: null
    readonly property string reportId: route && route.arguments ? (route.arguments.id || "") : ""
    readonly property var logsHub: LarkspenApp.adminLogs
    readonly property var handle: logsHub && reportId !== "" ? logsHub.detail(reportId, page) : null
    readonly property var detail: handle ? handle.controller : null
    readonly property var report: detail && !detail.isLoading && !detail.failed ? detail.report : null

    function toneOf(name) {
        if (name === "success") return AppStatusTone.Success
        if (name === "info") return AppStatusTone.Info
        return AppStatusTone.Warning
    }

    Rectangle {
        anchors.fill: parent
        gradient: Gradient {
            GradientStop { position: 0; color: Theme.tokens.canvas }
            GradientStop { position: 1; color: Theme.colors.surface }
        }
    }

    Rectangle {
        id: appBar
        width: parent.width
        height: 64
        color: Theme.colors.surface
        z: 1
        AppIconButton {
            objectName: "bugreport-back"
            x: 16
            anchors.verticalCenter: parent.verticalCenter
            icon: "arrow_back"
            tooltip: "Back"
            onTapped: LarkspenApp.router.pop()
        }
        AppText {
            x: 72
            anchors.verticalCenter: parent.verticalCenter
            text: "Bug report"
            textStyle: Theme.text.titleLarge
        }
    }

    Item {
        anchors.top: appBar.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom

        Skeleton {
            anchors.centerIn: parent
            width: Math.min(parent.width - 32, 720)
            shape: "tile"
            visible: !page.detail || page.detail.isLoading
        }
        EmptyState {
            objectName: "bugreport-detail-error"
            anchors.centerIn: parent
            width: Math.min(parent.width - 32, 720)
            visible: !!page.detail && page.detail.failed
            icon: "error"
            title: "Could not load this report"
            message: page.detail ? page.detail.errorMessage : ""
            action: Component {
                PrimaryButton {
                    objectName: "bugreport-detail-retry"
                    label: "Retry"
                    onTapped: page.logsHub.retryDetail(page.reportId)
                }
            }
        }

        ContentConstraint {
            anchors.fill: parent
            maxWidth: 720 + 32
            visible: !!page.report
            Flickable {
                id: scroller
                objectName: "bugreport-detail"
                anchors.fill: parent
                contentHeight: body.height + 32
                clip: true
                boundsBehavior: Flickable.StopAtBounds
                Column {
                    id: body
                    x: 16
                    y: 16
                    width: scroller.width - 32
                    readonly property var r: page.report || ({})

                    AppCard {
                        width: parent.width
                        Column {
                            width: parent.width
                            Row {
                                width: parent.width
                                spacing: 16
                                AppText {
                                    width: parent.width - chip.width - 16
                                    text: body.r.description || ""
                                    textStyle: Theme.text.titleMedium
                                    wrapMode: Text.Wrap
                                }
                                StatusChip {
                                    id: chip
                                    objectName: "bugreport-status-chip"
                                    label: body.r.statusLabel || ""
                                    tone: page.toneOf(body.r.statusTone)
                                }
                            }
                            VGap { height: 8 }
                            AppText {
                                objectName: "bugreport-meta"
                                width: parent.width
                                text: body.r.meta || ""
                                textStyle: Theme.text.bodySmall
                                color: Theme.colors.outline
                                wrapMode: Text.Wrap
                            }
                            VGap { height: 4; visible: contact.visible }
                            Row {
                                id: contact
                                spacing: 6
                                visible: !!body.r.contact
                                AppIcon {
                                    glyph: "alternate_email"
                                    size: 16
                                    color: Theme.colors.outline
                                }
                                AppText {
                                    objectName: "bugreport-contact"
                                    text: body.r.contact || ""
                                    textStyle: Theme.text.bodySmall
                                }
                            }
                        }
                    }

                    VGap { height: 24 }
                    SectionHeader { width: parent.width; title: "Status" }
                    VGap { height: 8 }
                    AppSegmented {
                        objectName: "bugreport-status"
                        segments: [{ value: "open", label: "Open" },
                                   { value: "acknowledged", label: "Acknowledged" },
                                   { value: "closed", label: "Closed" }]
                        selected: body.r.status || "open"
                        onChanged: value => page.logsHub.bugReports.changeStatus(page.reportId, value)
                    }

                    Column {
                        width: parent.width
                        visible: (body.r.attachments || []).length > 0
                        VGap { height: 24 }
                        SectionHeader { width: parent.width; title: "Screenshots and images" }
                        VGap { height: 8 }
                        Repeater {
                            model: body.r.attachments || []
                            BugReportAttachment {
                                required property var modelData
                                width: body.width
                                reportId: page.reportId
                                ordinal: modelData.ordinal
                                sizeBytes: modelData.sizeBytes
                            }
                        }
                    }

                    VGap { height: 24 }
                    SectionHeader { width: parent.width; title: "Device and connection" }
                    VGap { height: 8 }
                    AppCard {
                        objectName: "bugreport-signals"
                        width: parent.width
                        Column {
                            width: parent.width
                            Repeater {
                                model: body.r.signals || []
                                Row {
                                    required property var modelData
                                    width: parent.width
                                    spacing: 16
                                    topPadding: 2
                                    bottomPadding: 2
                                    AppText {
                                        width: (parent.width - 16) / 3
                                        text: modelData.key
                                        textStyle: Theme.text.labelMedium
                                        color: Theme.colors.outline
                                        wrapMode: Text.WrapAnywhere
                                    }
                                    AppText {
                                        width: (parent.width - 16) * 2 / 3
                                        text: modelData.value
                                        textStyle: Theme.text.bodySmall
                                        wrapMode: Text.WrapAnywhere
                                    }
                                }
                            }
                        }
                    }

                    VGap { height: 24 }
                    SectionHeader { width: parent.width; title: "Steps before the report" }
                    VGap { height: 8 }
                    AppCard {
                        objectName: "bugreport-breadcrumbs"
                        width: parent.width
                        Column {
                            width: parent.width
                            AppText {
                                visible: (body.r.crumbs || []).length === 0
                                text: "No steps were recorded."
                                textStyle: Theme.text.bodySmall
                                color: Theme.colors.outline
                            }
                            Repeater {
                                model: body.r.crumbs || []
                                Row {
                                    required property var modelData
                                    width: parent.width
                                    spacing: 8
                                    topPadding: 2
                                    bottomPadding: 2
                                    AppText {
                                        id: clock
                                        text: modelData.clock
                                        textStyle: Theme.text.labelMedium
                                        color: Theme.colors.outline
                                    }
                                    AppText {
                                        id: area
                                        text: modelData.area
                                        textStyle: Theme.text.labelMedium
                                    }
                                    AppText {
                                        width: parent.width - clock.width - area.width - 16
                                        text: modelData.message
                                        textStyle: Theme.text.bodySmall
                                        wrapMode: Text.Wrap
                                    }
                                }
                            }
                        }
                    }

                    Column {
                        width: parent.width
                        visible: !!body.r.hasLogs || !!body.r.hasBackendLog
                        VGap { height: 24 }
                        SectionHeader { width: parent.width; title: "Logs" }
                        VGap { height: 8 }
                        Flow {
                            width: parent.width
                            spacing: 8
                            SecondaryButton {
                                objectName: "bugreport-download-logs"
                                visible: !!body.r.hasLogs
                                label: "Download log bundle"
                                icon: "download"
                                onTapped: page.logsHub.downloadLog(page.reportId, "frontend")
                            }
                            SecondaryButton {
                                objectName: "bugreport-download-backend-log"
                                visible: !!body.r.hasBackendLog
                                label: "Download NAS log"
                                icon: "dns"
                                onTapped: page.logsHub.downloadLog(page.reportId, "backend")
                            }
                        }
                    }
                }
            }
        }
    }
}

import QtQuick
import Larkspen
import Larkspen.Theme

// The "Logs" tab of the admin panel: the audit log or the submitted bug reports. The
// lists live in their controllers for the run; the filter field starts empty.
Item {
    id: tab
    objectName: "logs-tab"
    property string view: "audit"
    readonly property var logs: LarkspenApp.adminLogs ? LarkspenApp.adminLogs.audit : null
    readonly property var bugs: LarkspenApp.adminLogs ? LarkspenApp.adminLogs.bugReports : null

    // Entries read from another NAS than the active one start over.
    onVisibleChanged: if (visible) tab.noteShown()
    Component.onCompleted: tab.noteShown()
    function noteShown() {
        if (tab.view === "audit" && tab.logs) tab.logs.shown()
        if (tab.view === "bugReports" && tab.bugs) tab.bugs.shown()
    }
    onViewChanged: tab.noteShown()

    ContentConstraint {
        anchors.fill: parent
        maxWidth: 720
        Column {
            id: top
            x: 16
            y: 16
            width: parent.width - 32
            spacing: 12
            AppSegmented {
                objectName: "logs-view"
                segments: [{ value: "audit", label: "Audit log" }, { value: "bugReports", label: "Bug reports" }]
                selected: tab.view
                onChanged: value => tab.view = value
            }
        }
        Loader {
            anchors.top: top.bottom
            anchors.topMargin: 12
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            sourceComponent: tab.view === "audit" ? auditView : bugsView
        }
    }

    Component {
        id: auditView
        Item {
            id: audit
            readonly property var state: tab.logs ? tab.logs.state : null
            function apply() { if (tab.logs) tab.logs.setActionFilter(filter.text.trim()) }
            AppTextField {
                id: filter
                objectName: "logs-action-filter"
                x: 16
                width: parent.width - 32
                label: "Filter by action"
                hint: "e.g. user.login"
                inputMethodHints: Qt.ImhNoPredictiveText
                onSubmitted: audit.apply()
                suffix: Component {
                    AppIconButton {
                        objectName: "logs-filter-apply"
                        icon: "search"
                        tooltip: "Search"
                        onTapped: audit.apply()
                    }
                }
            }
            Item {
                anchors.top: filter.bottom
                anchors.topMargin: 12
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                Skeleton {
                    x: 16
                    width: parent.width - 32
                    shape: "tile"
                    visible: !!audit.state && audit.state.isLoading
                }
                EmptyState {
                    objectName: "logs-error"
                    anchors.centerIn: parent
                    width: parent.width - 32
                    visible: !!audit.state && !audit.state.isLoading && audit.state.hasError
                             && audit.state.entries.length === 0
                    icon: "error"
                    title: "Could not load logs"
                    message: audit.state ? audit.state.error : ""
                    action: Component {
                        PrimaryButton {
                            objectName: "logs-retry"
                            label: "Retry"
                            onTapped: tab.logs.retry()
                        }
                    }
                }
                EmptyState {
                    objectName: "logs-empty"
                    anchors.centerIn: parent
                    width: parent.width - 32
                    visible: !!audit.state && !audit.state.isLoading && !audit.state.hasError
                             && audit.state.entries.length === 0
                    icon: "receipt_long"
                    title: "No audit log entries"
                    message: "Nothing has been logged yet for this filter."
                }
                ListView {
                    id: list
                    objectName: "logs-list"
                    anchors.fill: parent
                    anchors.leftMargin: 16
                    anchors.rightMargin: 16
                    clip: true
                    spacing: 8
                    visible: !!audit.state && !audit.state.isLoading && audit.state.entries.length > 0
                    model: audit.state ? audit.state.entries : []
                    delegate: AppCard {
                        required property var modelData
                        objectName: "log-" + modelData.id
                        width: list.width
                        Row {
                            width: parent.width
                            spacing: 12
                            Column {
                                width: parent.width - when.width - 12
                                spacing: 4
                                AppText {
                                    width: parent.width
                                    text: modelData.action
                                    textStyle: Theme.text.titleSmall
                                    elide: Text.ElideRight
                                }
                                AppText {
                                    width: parent.width
                                    text: modelData.line
                                    textStyle: Theme.text.bodySmall
                                    color: Theme.colors.outline
                                    elide: Text.ElideRight
                                }
                            }
                            AppText {
                                id: when
                                text: tab.logs ? tab.logs.relativeLabel(modelData.createdAt) : ""
                                textStyle: Theme.text.bodySmall
                                color: Theme.colors.outline
                            }
                        }
                    }
                    footer: Item {
                        width: list.width
                        height: audit.state && audit.state.hasMore ? 72 : 0
                        visible: height > 0
                        AppLoadingIndicator {
                            anchors.centerIn: parent
                            size: 24
                            visible: !!audit.state && audit.state.isLoadingMore
                        }
                        PrimaryButton {
                            objectName: "logs-load-more"
                            anchors.centerIn: parent
                            label: "Load more"
                            visible: !!audit.state && !audit.state.isLoadingMore
                            onTapped: tab.logs.loadMore()
                        }
                    }
                }
            }
        }
    }

    Component {
        id: bugsView
        BugReportsList { bugs: tab.bugs }
    }
}

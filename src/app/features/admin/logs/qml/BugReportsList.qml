import QtQuick
import Larkspen
import Larkspen.Theme

// The submitted bug reports of the active NAS, 25 at a time, with a status filter.
Item {
    id: view
    objectName: "bugreports-view"
    property var bugs: null
    readonly property var state: bugs ? bugs.state : null

    function toneOf(name) {
        if (name === "success") return AppStatusTone.Success
        if (name === "info") return AppStatusTone.Info
        return AppStatusTone.Warning
    }

    AppSegmented {
        id: filter
        objectName: "bugreports-status-filter"
        x: 16
        segments: [{ value: "all", label: "All" }, { value: "open", label: "Open" },
                   { value: "acknowledged", label: "Acknowledged" }, { value: "closed", label: "Closed" }]
        selected: view.state ? view.state.statusFilter : "all"
        onChanged: value => view.bugs.chooseFilter(value)
    }
    Item {
        anchors.top: filter.bottom
        anchors.topMargin: 16
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        Skeleton {
            x: 16
            width: parent.width - 32
            shape: "tile"
            visible: !!view.state && view.state.isLoading
        }
        EmptyState {
            objectName: "bugreports-error"
            anchors.centerIn: parent
            width: parent.width - 32
            visible: !!view.state && !view.state.isLoading && view.state.hasError && view.state.items.length === 0
            icon: "error"
            title: "Could not load bug reports"
            message: view.state ? view.state.error : ""
            action: Component {
                PrimaryButton {
                    objectName: "bugreports-retry"
                    label: "Retry"
                    onTapped: view.bugs.retry()
                }
            }
        }
        EmptyState {
            objectName: "bugreports-empty"
            anchors.centerIn: parent
            width: parent.width - 32
            visible: !!view.state && !view.state.isLoading && !view.state.hasError && view.state.items.length === 0
            icon: "bug_report"
            title: "No bug reports"
            message: "Nobody has filed a report for this filter yet."
        }
        ListView {
            id: list
            objectName: "bugreports-list"
            anchors.fill: parent
            anchors.leftMargin: 16
            anchors.rightMargin: 16
            clip: true
            spacing: 8
            visible: !!view.state && !view.state.isLoading && view.state.items.length > 0
            model: view.state ? view.state.items : []
            delegate: AppCard {
                required property var modelData
                objectName: "bugreport-" + modelData.id
                width: list.width
                tappable: true
                onTapped: LarkspenApp.router.push(LarkspenApp.router.bugReportDetailPath(modelData.id))
                Row {
                    width: parent.width
                    spacing: 12
                    Column {
                        width: parent.width - side.width - 12
                        spacing: 4
                        AppText {
                            width: parent.width
                            text: modelData.description
                            textStyle: Theme.text.titleSmall
                            wrapMode: Text.Wrap
                            maximumLineCount: 2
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
                    Column {
                        id: side
                        spacing: 4
                        StatusChip {
                            anchors.right: parent.right
                            label: modelData.statusLabel
                            tone: view.toneOf(modelData.statusTone)
                        }
                        AppText {
                            anchors.right: parent.right
                            text: view.bugs ? view.bugs.relativeLabel(modelData.createdAt) : ""
                            textStyle: Theme.text.bodySmall
                            color: Theme.colors.outline
                        }
                    }
                }
            }
            footer: Item {
                width: list.width
                height: view.state && view.state.hasMore ? 72 : 0
                visible: height > 0
                AppLoadingIndicator {
                    anchors.centerIn: parent
                    size: 24
                    visible: !!view.state && view.state.isLoadingMore
                }
                PrimaryButton {
                    objectName: "bugreports-load-more"
                    anchors.centerIn: parent
                    label: "Load more"
                    visible: !!view.state && !view.state.isLoadingMore
                    onTapped: view.bugs.loadMore()
                }
            }
        }
    }
}

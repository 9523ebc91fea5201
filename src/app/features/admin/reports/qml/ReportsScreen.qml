import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Larkspen
import Larkspen.Theme

// "/settings/admin/reports": the NAS's storage, activity and system trends over one
// range picker, each with its chart and CSV export. The model keeps the range, the
// newest load and what the charts draw; the page only shows it.
Item {
    id: page
    objectName: "reports-screen"

    property var route: null
    readonly property var model: LarkspenApp.reportsScreen(page)
    readonly property var router: LarkspenApp.router

    Rectangle {
        anchors.fill: parent
        color: Theme.tokens.canvas
    }

    Rectangle {
        id: appBar
        width: parent.width
        height: 64 + tabBar.height
        color: Theme.colors.surface
        z: 1
        AppIconButton {
            objectName: "reports-back"
            x: 16
            y: 12
            icon: "arrow_back"
            tooltip: "Back"
            onTapped: if (page.router) page.router.pop()
        }
        AppText {
            x: 72
            width: parent.width - 88
            height: 64
            verticalAlignment: Text.AlignVCenter
            text: "Usage Reports"
            textStyle: Theme.text.titleLarge
            elide: Text.ElideRight
            maximumLineCount: 1
        }
        TabBar {
            id: tabBar
            objectName: "reports-tabs"
            y: 64
            x: 8
            width: parent.width - 16
            currentIndex: page.model ? page.model.tabIndex : 0
            onCurrentIndexChanged: if (page.model) page.model.tabIndex = currentIndex
            TabButton {
                objectName: "reports-tab-storage"
                text: "Storage"
                width: Math.max(implicitWidth, 120)
            }
            TabButton {
                objectName: "reports-tab-activity"
                text: "Activity"
                width: Math.max(implicitWidth, 120)
            }
            TabButton {
                objectName: "reports-tab-system"
                text: "System"
                width: Math.max(implicitWidth, 120)
            }
        }
        Rectangle {
            anchors.bottom: parent.bottom
            width: parent.width
            height: 1
            color: Theme.colors.outlineVariant
        }
    }

    AppSegmented {
        id: picker
        objectName: "reports-range-picker"
        anchors.top: appBar.bottom
        anchors.topMargin: 16
        x: 24
        segments: page.model ? page.model.pickerOptions : []
        selected: page.model ? page.model.pickerSelected : ""
        onChanged: value => page.model.selectRange(value)
        // On the Activity tab with "1 year" selected the picker shows "90 days", and
        // choosing it is still a change of the range (the model ignores the same one).
        onReselected: value => page.model.selectRange(value)
    }

    Item {
        id: body
        anchors.top: picker.bottom
        anchors.topMargin: 16
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom

        Skeleton {
            objectName: "reports-loading"
            visible: page.model && page.model.isLoading
            x: 24
            width: Math.min(body.width - 48, 720)
            height: 80
            shape: "tile"
            count: 1
        }

        EmptyState {
            objectName: "reports-error"
            visible: page.model && !page.model.isLoading && page.model.hasError
            anchors.horizontalCenter: parent.horizontalCenter
            width: Math.min(parent.width, 560)
            icon: "error_outline"
            title: "Could not load usage reports"
            message: page.model ? page.model.errorText : ""
            action: Component {
                PrimaryButton {
                    objectName: "reports-retry"
                    label: "Retry"
                    onTapped: page.model.reload()
                }
            }
        }

        StackLayout {
            anchors.fill: parent
            visible: page.model && !page.model.isLoading && !page.model.hasError
            currentIndex: page.model ? page.model.tabIndex : 0

            ReportsTab {
                objectName: "reports-storage-tab"
                title: "Storage Trend"
                kind: "storage"
                model: page.model
                empty: page.model.storageEmpty
                emptyTitle: "No storage history yet"
                emptyMessage: "Samples accumulate once the first daily snapshot runs."
                notice: page.model.storageNotice
                AppCard {
                    width: parent.width
                    AppLineChart {
                        width: parent.width
                        height: 260
                        lines: page.model.storageLines
                        yLabel: v => page.model.bytesLabel(v)
                        xLabel: v => String(v)
                        semanticLabel: page.model.storageChartLabel
                    }
                }
                AppText {
                    objectName: "reports-storage-total"
                    text: page.model.storageTotalLine
                    textStyle: Theme.text.bodyMedium
                }
            }

            ReportsTab {
                objectName: "reports-activity-tab"
                title: "Activity"
                kind: "activity"
                model: page.model
                empty: page.model.activityEmpty
                emptyTitle: "No activity recorded yet"
                emptyMessage: "Actions logged in the audit log will appear here."
                notice: page.model.activityNotice
                AppCard {
                    width: parent.width
                    AppBarChart {
                        width: parent.width
                        height: 260
                        groups: page.model.activityGroups
                        dense: false
                        yLabel: v => page.model.wholeLabel(v)
                        xLabel: v => String(v)
                        semanticLabel: page.model.activityChartLabel
                    }
                }
                SectionHeader {
                    width: parent.width
                    title: "Top Active Users"
                }
                AppText {
                    objectName: "reports-no-users"
                    visible: page.model.topUsers.length === 0
                    text: "No user activity recorded in this range."
                    textStyle: Theme.text.bodyMedium
                    color: Theme.colors.onSurfaceVariant
                }
                Repeater {
                    model: page.model.topUsers
                    Item {
                        required property var modelData
                        required property int index
                        objectName: "reports-user-" + index
                        width: parent ? parent.width : 0
                        height: 40
                        AppText {
                            objectName: "reports-user-name"
                            anchors.left: parent.left
                            anchors.right: countText.left
                            anchors.rightMargin: 16
                            anchors.verticalCenter: parent.verticalCenter
                            text: modelData.name
                            elide: Text.ElideRight
                            maximumLineCount: 1
                        }
                        AppText {
                            id: countText
                            objectName: "reports-user-count"
                            anchors.right: parent.right
                            anchors.verticalCenter: parent.verticalCenter
                            text: String(modelData.count)
                            textStyle: Theme.text.titleSmall
                        }
                    }
                }
            }

            ReportsTab {
                objectName: "reports-system-tab"
                title: "System Health"
                kind: "system"
                model: page.model
                empty: page.model.systemEmpty
                emptyTitle: "No system samples yet"
                emptyMessage: "CPU, memory, and network samples accumulate over time."
                notice: page.model.systemNotice
                AppCard {
                    width: parent.width
                    AppLineChart {
                        width: parent.width
                        height: 260
                        lines: page.model.systemLines
                        yLabel: v => page.model.wholeLabel(v)
                        xLabel: v => String(v)
                        semanticLabel: page.model.systemChartLabel
                    }
                }
                AppText {
                    objectName: "reports-system-caption"
                    width: parent.width
                    text: page.model.systemCaption
                    textStyle: Theme.text.bodySmall
                    color: Theme.colors.onSurfaceVariant
                    wrapMode: Text.Wrap
                }
            }
        }
    }
}

import QtQuick
import QtQuick.Layouts
import QtQuick.Window
import Larkspen
import Larkspen.Theme

// How one public link has been used, pushed from a public link's row of the
// sharing screen. Loaded once per opening; its controller goes with the page.
Item {
    id: page
    objectName: "share-analytics-screen"

    property string linkId
    property string fileName
    property var analytics: null
    readonly property string status: analytics ? analytics.status : "loading"
    // The tiles follow the window's width (the page may stand beside a navigation rail).
    readonly property bool wide: (Window.width > 0 ? Window.width : width) >= 600

    Component.onCompleted: {
        page.analytics = LarkspenApp.shareAnalytics(page.linkId, page.fileName, page);
        if (page.analytics)
            page.analytics.start();
    }

    function leave() {
        if (LarkspenApp.router)
            LarkspenApp.router.pop();
    }

    Rectangle {
        anchors.fill: parent
        color: Theme.colors.surface
    }

    Rectangle {
        id: appBar
        objectName: "share-analytics-app-bar"
        width: parent.width
        height: 64
        color: Theme.colors.surface
        z: 1
        AppIconButton {
            objectName: "share-analytics-back"
            x: 16
            anchors.verticalCenter: parent.verticalCenter
            icon: "arrow_back"
            tooltip: "Back"
            onTapped: page.leave()
        }
        AppText {
            objectName: "share-analytics-title"
            x: 72
            width: parent.width - 88
            anchors.verticalCenter: parent.verticalCenter
            text: page.fileName
            textFormat: Text.PlainText
            textStyle: Theme.text.titleLarge
            elide: Text.ElideRight
        }
        Rectangle {
            anchors.bottom: parent.bottom
            width: parent.width
            height: 1
            color: Theme.colors.outlineVariant
        }
    }

    AppLoadingIndicator {
        objectName: "share-analytics-loading"
        anchors.centerIn: parent
        visible: page.status === "loading"
    }

    EmptyState {
        objectName: "share-analytics-hidden"
        visible: page.status === "hidden"
        anchors.centerIn: parent
        width: Math.min(parent.width - 32, 480)
        icon: "lock"
        title: "Analytics aren't available"
        message: "Only the person who created this link (or an admin) can see how it has been used."
    }

    EmptyState {
        objectName: "share-analytics-error"
        visible: page.status === "error"
        anchors.centerIn: parent
        width: Math.min(parent.width - 32, 480)
        icon: "error"
        title: "Could not load analytics"
        message: page.analytics ? page.analytics.errorMessage : ""
    }

    Flickable {
        id: scroller
        objectName: "share-analytics-content"
        visible: page.status === "data"
        anchors.top: appBar.bottom
        anchors.bottom: parent.bottom
        width: parent.width
        contentHeight: content.implicitHeight + 48
        clip: true
        boundsBehavior: Flickable.StopAtBounds

        Column {
            id: content
            y: 24
            width: Math.min(page.width - 32, 600)
            x: (page.width - width) / 2
            spacing: 16

            // Visits, Unique visitors, Downloads in one row from 600 px; below, Visits
            // and Downloads share a row above a full-width Unique visitors.
            GridLayout {
                id: tiles
                objectName: "analytics-tiles"
                width: parent.width
                columns: page.wide ? 3 : 2
                columnSpacing: 12
                rowSpacing: 12

                StatTile {
                    objectName: "analytics-visits"
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    Layout.preferredWidth: 1
                    Layout.row: 0
                    Layout.column: 0
                    icon: "visibility"
                    label: "Visits"
                    value: page.analytics ? page.analytics.visits : ""
                }
                StatTile {
                    objectName: "analytics-unique-visitors"
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    Layout.preferredWidth: 1
                    Layout.row: page.wide ? 0 : 1
                    Layout.column: page.wide ? 1 : 0
                    Layout.columnSpan: page.wide ? 1 : 2
                    icon: "group"
                    label: "Unique visitors"
                    value: page.analytics ? page.analytics.uniqueVisitors : ""
                    note: page.analytics ? page.analytics.uniqueNote : ""
                }
                StatTile {
                    objectName: "analytics-downloads"
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    Layout.preferredWidth: 1
                    Layout.row: 0
                    Layout.column: page.wide ? 2 : 1
                    icon: "download"
                    label: "Downloads"
                    value: page.analytics ? page.analytics.downloads : ""
                }
            }

            AppText {
                objectName: "analytics-last-accessed"
                text: page.analytics ? page.analytics.lastAccessed : ""
                textStyle: Theme.text.bodyMedium
                color: Theme.colors.onSurfaceVariant
            }

            AppCard {
                objectName: "analytics-daily-card"
                visible: !!page.analytics && page.analytics.hasActivity
                width: parent.width
                height: visible ? dailyColumn.implicitHeight + 2 * inset : 0

                Column {
                    id: dailyColumn
                    width: parent.width
                    spacing: 12
                    AppText {
                        text: "Last 30 days"
                        textStyle: Theme.text.titleMedium
                    }
                    ChartLegend {
                        width: parent.width
                        labels: ["Visits", "Downloads"]
                    }
                    AppBarChart {
                        objectName: "analytics-daily-chart"
                        width: parent.width
                        height: 200
                        readonly property var days: page.analytics ? page.analytics.daily : []
                        groups: days.map(day => [day.views, day.downloads])
                        yLabel: value => String(Math.round(value))
                        xLabel: index => (index >= 0 && index < days.length) ? days[index].label : ""
                        semanticLabel: page.analytics ? page.analytics.chartLabel : ""
                    }
                }
            }

            Column {
                objectName: "analytics-top-downloads"
                readonly property var entries: page.analytics ? page.analytics.topDownloads : []
                visible: !!page.analytics && page.analytics.hasActivity && entries.length > 0
                width: parent.width
                spacing: 8
                AppText {
                    text: "Most downloaded"
                    textStyle: Theme.text.titleMedium
                }
                Repeater {
                    model: parent.entries
                    RowLayout {
                        required property var modelData
                        required property int index
                        objectName: "analytics-top-" + index
                        width: parent.width
                        spacing: 12
                        AppText {
                            Layout.fillWidth: true
                            text: parent.modelData.name
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            maximumLineCount: 1
                            color: parent.modelData.known ? Theme.colors.onSurface : Theme.colors.onSurfaceVariant
                        }
                        AppText {
                            text: parent.modelData.count
                            textStyle: Theme.text.labelLarge
                        }
                    }
                }
            }

            EmptyState {
                objectName: "analytics-empty"
                visible: !!page.analytics && page.status === "data" && !page.analytics.hasActivity
                width: parent.width
                icon: "link"
                title: "No one has opened this link yet."
            }

            Column {
                objectName: "analytics-recent"
                readonly property var events: page.analytics ? page.analytics.recent : []
                visible: events.length > 0
                width: parent.width
                spacing: 8
                AppText {
                    text: "Recent activity"
                    textStyle: Theme.text.titleMedium
                }
                Repeater {
                    model: parent.events
                    Row {
                        required property var modelData
                        required property int index
                        objectName: "analytics-recent-" + index
                        spacing: 8
                        AppIcon {
                            anchors.verticalCenter: parent.verticalCenter
                            glyph: parent.modelData.downloaded ? "download" : "visibility"
                            size: 16
                            color: Theme.colors.onSurfaceVariant
                        }
                        AppText {
                            objectName: "analytics-recent-text-" + parent.index
                            text: parent.modelData.text
                            textStyle: Theme.text.bodyMedium
                        }
                    }
                }
            }
        }
    }
}

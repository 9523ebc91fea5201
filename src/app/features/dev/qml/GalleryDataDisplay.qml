import QtQuick
import Larkspen.Theme

// "Data display": the usage donut and the sparkline side by side, then the charts,
// rings and the statistics strip.
GallerySection {
    title: "Data display"

    Flow {
        width: parent.width
        spacing: 32
        UsageDonut {
            objectName: "gallery-usage-donut"
            size: 96
            fraction: 0.94
            centerText: "94%"
            caption: "used"
        }
        // Centred on the donut's height (a Flow places its items at the top).
        Item {
            width: 160
            height: 96
            Sparkline {
                objectName: "gallery-sparkline"
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width
                height: 32
                values: [3, 5, 4, 8, 6, 9, 7]
            }
        }
        Item {
            width: rings.width
            height: 96
            Row {
                id: rings
                anchors.verticalCenter: parent.verticalCenter
                spacing: 12
                UsageRing { objectName: "gallery-usage-ring"; fraction: 0.32; icon: "photo_rounded" }
                UsageRing { fraction: 0.68; icon: "movie_rounded" }
                UsageRing { fraction: 0.81; icon: "folder_rounded" }
                UsageRing { fraction: 0.97; icon: "storage_rounded" }
                UsageRing { icon: "help_outline_rounded" }
            }
        }
    }
    StatStrip {
        objectName: "gallery-stat-strip"
        width: Math.min(parent.width, 560)
        items: [
            { icon: "folder_rounded", label: "Files", value: "48,210", tone: StatStripTone.Primary },
            { icon: "share_rounded", label: "Shared", value: "312", tone: StatStripTone.Secondary },
            { icon: "check_circle_rounded", label: "Backed up", value: "97%", progress: 0.97, tone: StatStripTone.Success },
            { icon: "warning_amber_rounded", label: "Conflicts", value: "2", tone: StatStripTone.Warning }
        ]
    }
    Flow {
        width: parent.width
        spacing: 24
        Column {
            width: Math.min(parent.width, 520)
            spacing: 8
            ChartLegend {
                objectName: "gallery-chart-legend"
                width: parent.width
                labels: ["Uploads", "Downloads", "Deletes"]
            }
            AppBarChart {
                objectName: "gallery-bar-chart"
                width: parent.width
                height: 240
                semanticLabel: "Daily activity over the last 14 days"
                groups: [[12, 30, 2], [18, 22, 0], [9, 14, 1], [25, 40, 3], [30, 18, 4], [8, 9, 0], [14, 26, 2],
                         [20, 31, 1], [16, 12, 5], [28, 35, 2], [11, 20, 0], [19, 24, 3], [23, 29, 1], [27, 33, 2]]
                yLabel: v => String(Math.round(v))
                xLabel: i => "May " + (i + 1)
            }
        }
        Column {
            width: Math.min(parent.width, 520)
            spacing: 8
            ChartLegend {
                width: parent.width
                labels: ["CPU °C", "Memory %"]
            }
            AppLineChart {
                objectName: "gallery-line-chart"
                width: parent.width
                height: 240
                semanticLabel: "CPU temperature and memory over the last day"
                lines: [
                    { colorIndex: 0, points: [{ x: 0, y: 41 }, { x: 3, y: 44 }, { x: 6, y: 47 }, { x: 9, y: 52 },
                                              { x: 12, y: 55 }, { x: 15, y: 50 }, { x: 18, y: 46 }, { x: 23, y: 43 }] },
                    { colorIndex: 1, points: [{ x: 0, y: 30 }, { x: 4, y: 34 }, { x: 8, y: 38 }, { x: 12, y: 61 },
                                              { x: 16, y: 57 }, { x: 20, y: 40 }, { x: 23, y: 36 }] }
                ]
                yLabel: v => String(Math.round(v))
                xLabel: h => h + ":00"
            }
        }
        Column {
            width: Math.min(parent.width, 520)
            spacing: 8
            ChartLegend {
                width: parent.width
                labels: ["Visits", "Downloads"]
            }
            AppBarChart {
                width: parent.width
                height: 200
                dense: true
                semanticLabel: "Visits and downloads per day"
                groups: {
                    const days = []
                    for (let d = 0; d < 30; ++d) days.push([5 + (d * 7) % 13, (d * 5) % 7])
                    return days
                }
                yLabel: v => String(Math.round(v))
                xLabel: i => "Day " + (i + 1)
            }
        }
    }
}

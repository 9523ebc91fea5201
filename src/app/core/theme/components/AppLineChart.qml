import QtQuick
import Larkspen.Theme

// A line chart of one or more series on the theme's chart colours; the value axis
// always holds 0. To accessibility one image named `semanticLabel`.
Item {
    id: root
    // [{ points: [{ x, y }, ...], colorIndex }]
    property var lines: []
    property var yLabel: null
    property var xLabel: null
    property string semanticLabel

    implicitWidth: 320
    implicitHeight: 240
    Accessible.role: Accessible.Graphic
    Accessible.name: semanticLabel

    LineChartCanvas {
        objectName: "lineChartCanvas"
        anchors.fill: parent
        Accessible.ignored: true
        lines: root.lines
        yLabel: root.yLabel
        xLabel: root.xLabel
        seriesColors: Theme.charts.series
        gridColor: Theme.charts.grid
        labelFont: Theme.fontOf(Theme.charts.axisLabel)
        labelColor: Theme.charts.axisLabel.color
    }
}

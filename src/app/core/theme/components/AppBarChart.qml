import QtQuick
import Larkspen.Theme

// A grouped bar chart on the theme's chart colours; to accessibility one image
// named `semanticLabel`.
Item {
    id: root
    // A list of groups, each a list of numbers (bar k of every group takes colour k).
    property var groups: []
    property var yLabel: null
    property var xLabel: null
    property string semanticLabel
    property bool dense: false

    implicitWidth: 320
    implicitHeight: 240
    Accessible.role: Accessible.Graphic
    Accessible.name: semanticLabel

    BarChartCanvas {
        objectName: "barChartCanvas"
        anchors.fill: parent
        Accessible.ignored: true
        groups: root.groups
        dense: root.dense
        yLabel: root.yLabel
        xLabel: root.xLabel
        seriesColors: Theme.charts.series
        gridColor: Theme.charts.grid
        labelFont: Theme.fontOf(Theme.charts.axisLabel)
        labelColor: Theme.charts.axisLabel.color
    }
}

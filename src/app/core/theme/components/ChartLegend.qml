import QtQuick
import Larkspen.Theme

// Coloured swatches naming a chart's series; entry i takes colour i. Entries stand 16
// apart and rows 4 apart (a Flow has one spacing: 4, and 12 more after each entry).
Flow {
    id: root
    property var labels: []
    spacing: 4

    Repeater {
        model: root.labels
        Row {
            objectName: "chart-legend-entry-" + index
            required property string modelData
            required property int index
            spacing: 4
            rightPadding: 12
            Rectangle {
                objectName: "chart-legend-swatch-" + index
                anchors.verticalCenter: parent.verticalCenter
                width: 8
                height: 8
                radius: 4
                color: Theme.charts.series[index % Theme.charts.series.length]
            }
            AppText {
                anchors.verticalCenter: parent.verticalCenter
                text: modelData
                textStyle: Theme.text.labelMedium
                color: Theme.colors.onSurfaceVariant
            }
        }
    }
}

import QtQuick
import Larkspen.Theme

// Coloured swatches naming a chart's series; entry i takes colour i.
Flow {
    id: root
    property var labels: []
    spacing: 16

    Repeater {
        model: root.labels
        Row {
            required property string modelData
            required property int index
            spacing: 4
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

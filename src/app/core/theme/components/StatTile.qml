import QtQuick
import QtQuick.Layouts
import Larkspen.Theme

// One figure in a card: label row, the value at the bottom, and an optional note,
// progress and delta.
AppCard {
    id: root
    property string icon
    property string label
    property string value
    property var valueStyle: undefined
    property string sideText
    property string delta
    property var deltaColor: undefined
    property var progress: undefined
    property string note
    readonly property bool showsDelta: delta !== "" && deltaColor !== undefined

    implicitWidth: 200
    implicitHeight: column.implicitHeight + 2 * inset

    ColumnLayout {
        id: column
        width: parent.width
        height: parent.height
        spacing: 6

        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            AppIcon {
                glyph: root.icon
                size: 16
                color: Theme.colors.onSurfaceVariant
            }
            AppText {
                Layout.fillWidth: true
                text: root.label
                textStyle: Theme.text.labelMedium
                color: Theme.colors.onSurfaceVariant
                elide: Text.ElideRight
                maximumLineCount: 1
            }
            AppText {
                visible: root.sideText !== ""
                text: root.sideText
                textStyle: Theme.text.labelSmall
                color: Theme.colors.onSurfaceVariant
            }
        }
        // The value sits at the bottom of the tile's height.
        Item { Layout.fillHeight: true }
        TabularText {
            objectName: "statValue"
            text: root.value
            textStyle: root.valueStyle !== undefined ? root.valueStyle : Theme.text.headlineMedium
        }
        AppText {
            visible: root.note !== ""
            Layout.fillWidth: true
            text: root.note
            textStyle: Theme.text.bodySmall
            color: Theme.colors.onSurfaceVariant
            wrapMode: Text.Wrap
        }
        Rectangle {
            visible: root.progress !== undefined
            Layout.fillWidth: true
            implicitHeight: 4
            radius: 2
            color: Theme.tokens.trackWell
            Rectangle {
                width: parent.width * Math.max(0, Math.min(1, root.progress !== undefined ? root.progress : 0))
                height: parent.height
                radius: 2
                color: Theme.colors.primary
            }
        }
        Row {
            objectName: "statDelta"
            visible: root.showsDelta
            spacing: 4
            AppIcon {
                anchors.verticalCenter: parent.verticalCenter
                glyph: "check_circle_rounded"
                size: 14
                color: root.showsDelta ? root.deltaColor : Theme.colors.onSurfaceVariant
            }
            AppText {
                anchors.verticalCenter: parent.verticalCenter
                text: root.delta
                textStyle: Theme.text.labelSmall
                color: root.showsDelta ? root.deltaColor : Theme.colors.onSurfaceVariant
            }
        }
    }
}

import QtQuick
import QtQuick.Layouts
import Larkspen.Theme

// Statistic cells of equal width and height in one card, with thin dividers between.
AppCard {
    id: root
    // [{ icon, label, value, iconColor, valueColor, progress (each optional but the first three), tone: StatStripTone }]
    property var items: []
    readonly property real cellWidth: items.length > 0 ? (width - 2 * inset - (items.length - 1)) / items.length : 0
    readonly property real cellHeight: {
        let h = 0
        for (let i = 0; i < cells.count; ++i) {
            const c = cells.itemAt(i)
            if (c) h = Math.max(h, c.naturalHeight)
        }
        return h
    }

    implicitWidth: 480
    implicitHeight: cellHeight + 2 * inset

    Row {
        Repeater {
            id: cells
            model: root.items
            Row {
                id: cell
                required property var modelData
                required property int index
                readonly property real naturalHeight: cellColumn.implicitHeight
                readonly property int tone: modelData.tone !== undefined ? modelData.tone : StatStripTone.Primary
                height: root.cellHeight

                Rectangle {
                    objectName: "statStripDivider"
                    visible: cell.index > 0
                    width: 1
                    height: parent.height
                    color: Theme.colors.outlineVariant
                }
                ColumnLayout {
                    id: cellColumn
                    width: root.cellWidth
                    height: root.cellHeight
                    spacing: 6

                    Rectangle {
                        Layout.leftMargin: 12
                        implicitWidth: 28
                        implicitHeight: 28
                        radius: 8
                        color: cell.tone === StatStripTone.Secondary ? Theme.colors.secondaryContainer
                             : cell.tone === StatStripTone.Success ? Theme.status.successContainer
                             : cell.tone === StatStripTone.Warning ? Theme.status.warningContainer
                             : Theme.colors.primaryContainer
                        AppIcon {
                            anchors.centerIn: parent
                            glyph: cell.modelData.icon
                            size: 16
                            color: cell.modelData.iconColor !== undefined ? cell.modelData.iconColor
                                 : cell.tone === StatStripTone.Secondary ? Theme.colors.secondary
                                 : cell.tone === StatStripTone.Success ? Theme.status.success
                                 : cell.tone === StatStripTone.Warning ? Theme.status.warning
                                 : Theme.colors.primary
                        }
                    }
                    // The value, scaled down to fit the cell's width.
                    Item {
                        Layout.leftMargin: 12
                        Layout.rightMargin: 12
                        Layout.fillWidth: true
                        implicitHeight: value.implicitHeight * value.scale
                        TabularText {
                            id: value
                            text: cell.modelData.value
                            textStyle: Theme.text.titleMedium
                            color: cell.modelData.valueColor !== undefined ? cell.modelData.valueColor : Theme.colors.onSurface
                            transformOrigin: Item.TopLeft
                            scale: implicitWidth > parent.width && implicitWidth > 0 ? parent.width / implicitWidth : 1
                        }
                    }
                    AppProgressBar {
                        visible: cell.modelData.progress !== undefined
                        Layout.leftMargin: 12
                        Layout.rightMargin: 12
                        Layout.fillWidth: true
                        value: cell.modelData.progress !== undefined ? cell.modelData.progress : 0
                        tone: AppStatusTone.Info
                    }
                    Item { Layout.fillHeight: true }
                    AppText {
                        Layout.leftMargin: 12
                        Layout.rightMargin: 12
                        Layout.fillWidth: true
                        text: cell.modelData.label
                        textStyle: Theme.text.labelSmall
                        color: Theme.colors.onSurfaceVariant
                        elide: Text.ElideRight
                        maximumLineCount: 1
                    }
                }
            }
        }
    }
}

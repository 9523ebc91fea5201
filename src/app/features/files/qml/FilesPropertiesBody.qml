import QtQuick
import Larkspen.Theme

// The properties sheet's rows: icon, label, value ("Size" and "Type" share a line).
Column {
    id: body
    objectName: "files-properties"
    property var rows: []
    property var entry: null
    width: 360
    spacing: 12

    Repeater {
        model: body.rows.filter(r => r.key !== "type")
        delegate: Row {
            id: line
            required property var modelData
            readonly property var typeRow: modelData.key === "size" ? body.rows.find(r => r.key === "type") : null
            objectName: "files-property-" + modelData.key
            width: body.width
            spacing: 16
            Item {
                width: 24
                height: 24
                FileTypeIcon {
                    visible: line.modelData.key === "name"
                    entry: body.entry
                    size: 24
                }
                AppIcon {
                    visible: line.modelData.key !== "name"
                    glyph: line.modelData.icon
                    size: 24
                }
            }
            Column {
                width: line.typeRow ? (line.width - 40) / 2 : line.width - 40
                AppText {
                    text: line.modelData.label
                    textStyle: Theme.text.labelMedium
                    color: Theme.colors.onSurfaceVariant
                }
                AppText {
                    objectName: "files-property-value-" + line.modelData.key
                    width: parent.width
                    text: line.modelData.value
                    textStyle: Theme.text.bodyMedium
                    wrapMode: Text.WrapAnywhere
                }
            }
            Column {
                visible: line.typeRow !== null
                width: (line.width - 40) / 2
                AppText {
                    text: line.typeRow ? line.typeRow.label : ""
                    textStyle: Theme.text.labelMedium
                    color: Theme.colors.onSurfaceVariant
                }
                AppText {
                    objectName: "files-property-value-type"
                    width: parent.width
                    text: line.typeRow ? line.typeRow.value : ""
                    textStyle: Theme.text.bodyMedium
                    wrapMode: Text.WrapAnywhere
                }
            }
        }
    }
}

import QtQuick
import Larkspen.Theme

// The camera and location details of one photo: the rows, or an empty state when
// there are none worth showing. `exif` is { hasMetadata, rows: [{ label, value }] }.
Item {
    id: root
    property var exif: ({ "hasMetadata": false, "rows": [] })
    readonly property bool hasMetadata: !!exif && exif.hasMetadata === true

    implicitWidth: 360
    implicitHeight: hasMetadata ? list.implicitHeight : empty.implicitHeight

    EmptyState {
        id: empty
        objectName: "exif-empty-state"
        visible: !root.hasMetadata
        width: parent.width
        icon: "info"
        title: "No metadata available"
        message: "This file has no camera or location details."
    }

    Column {
        id: list
        objectName: "exif-detail-list"
        visible: root.hasMetadata
        width: parent.width
        spacing: 8
        Repeater {
            model: root.hasMetadata ? root.exif.rows : []
            Item {
                objectName: "exif-row-" + index
                width: list.width
                height: Math.max(label.implicitHeight, value.implicitHeight)
                AppText {
                    id: label
                    objectName: "exif-label"
                    anchors.left: parent.left
                    anchors.right: value.left
                    anchors.rightMargin: 12
                    text: modelData.label
                    textStyle: Theme.text.bodyMedium
                    elide: Text.ElideRight
                }
                AppText {
                    id: value
                    objectName: "exif-value"
                    anchors.right: parent.right
                    width: Math.min(implicitWidth, list.width * 0.6)
                    text: modelData.value
                    textStyle: Theme.text.bodyMedium
                    horizontalAlignment: Text.AlignRight
                    elide: Text.ElideRight
                }
            }
        }
    }
}

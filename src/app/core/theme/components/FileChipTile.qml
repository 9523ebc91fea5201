import QtQuick
import Larkspen.Theme

// The compact card of a recent file: 200 wide, the list preview beside the name
// over "size · date"; a tap anywhere opens it.
Rectangle {
    id: root
    property var entry
    property var client: null
    property string cacheScope
    signal tapped()

    implicitWidth: 200
    implicitHeight: 56
    radius: 12
    color: Theme.colors.surface
    border.width: 1
    border.color: Theme.colors.outlineVariant

    Row {
        x: 8
        width: root.width - 16
        height: root.height
        spacing: 8
        FileEntryPreview {
            entry: root.entry
            variant: "list"
            client: root.client
            cacheScope: root.cacheScope
            anchors.verticalCenter: parent.verticalCenter
        }
        Column {
            width: parent.width - 48
            anchors.verticalCenter: parent.verticalCenter
            AppText {
                width: parent.width
                text: root.entry ? root.entry.name : ""
                textStyle: Theme.text.bodyMedium
                weight: 600
                elide: Text.ElideRight
                maximumLineCount: 1
            }
            AppText {
                width: parent.width
                text: root.entry ? FileKit.subtitle(root.entry) : ""
                textStyle: Theme.text.bodySmall
                color: Theme.colors.onSurfaceVariant
                elide: Text.ElideRight
                maximumLineCount: 1
            }
        }
    }

    HoverHandler { cursorShape: Qt.PointingHandCursor }
    TapHandler { onTapped: root.tapped() }
}

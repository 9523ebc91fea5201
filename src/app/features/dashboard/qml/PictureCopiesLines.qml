import QtQuick
import Larkspen.Theme
import Larkspen.Dashboard

// The picture copies' size and, while they are paused, why.
Column {
    id: root
    property var sizeBytes: null  // a number or null
    property bool paused: false
    property color sizeColor: Theme.colors.onSurfaceVariant
    property color noteColor: Theme.colors.onSurface
    readonly property bool hasSize: sizeBytes !== undefined && sizeBytes !== null && !isNaN(sizeBytes)

    spacing: 2
    AppText {
        objectName: "picture-copies-size"
        visible: root.hasSize
        width: parent.width
        text: root.hasSize ? "Picture copies: " + DashboardCards.formatBytes(root.sizeBytes) : ""
        textStyle: Theme.text.bodySmall
        color: root.sizeColor
    }
    AppText {
        objectName: "picture-copies-paused"
        visible: root.paused
        width: parent.width
        text: "New picture copies are paused because the disk is nearly full."
        textStyle: Theme.text.bodySmall
        color: root.noteColor
        wrapMode: Text.WordWrap
    }
}

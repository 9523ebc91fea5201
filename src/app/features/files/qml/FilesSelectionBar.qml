import QtQuick
import QtQuick.Layouts
import Larkspen.Theme

// The selection's actions: close, "N selected", copy, cut (writable folder) and delete
// (folder allows trash). Also the narrow app bar in selection mode.
Item {
    id: bar
    objectName: "files-selection-bar"
    property int count: 0
    property bool canWrite: false
    property bool canTrash: false
    signal clearRequested()
    signal copyRequested()
    signal cutRequested()
    signal deleteRequested()

    implicitHeight: 56

    Rectangle {
        anchors.fill: parent
        color: Theme.colors.primaryContainer
        radius: 12
    }
    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 8
        anchors.rightMargin: 8
        spacing: 8
        AppIconButton {
            objectName: "batch-clear"
            icon: "close"
            tooltip: "Clear selection"
            onTapped: bar.clearRequested()
        }
        AppText {
            objectName: "batch-count"
            Layout.fillWidth: true
            text: bar.count + " selected"
            textStyle: Theme.text.titleMedium
            elide: Text.ElideRight
            maximumLineCount: 1
        }
        AppIconButton {
            objectName: "batch-copy"
            icon: "content_copy"
            tooltip: "Copy"
            onTapped: bar.copyRequested()
        }
        AppIconButton {
            objectName: "batch-cut"
            visible: bar.canWrite
            icon: "content_cut"
            tooltip: "Cut"
            onTapped: bar.cutRequested()
        }
        AppIconButton {
            objectName: "batch-delete"
            visible: bar.canTrash
            icon: "delete_outline"
            tooltip: "Delete"
            onTapped: bar.deleteRequested()
        }
    }
}

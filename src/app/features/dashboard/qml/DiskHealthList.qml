import QtQuick
import Larkspen.Theme
import Larkspen.Dashboard

// The drives of the selected NAS, one row each; nothing without drives.
AppCard {
    id: root
    property var disks: []
    property var openDisk: null
    readonly property int count: disks ? disks.length : 0

    objectName: "disk-health-list"
    visible: count > 0
    implicitWidth: 420
    implicitHeight: count > 0 ? column.implicitHeight + 2 * inset : 0

    Column {
        id: column
        width: parent.width
        spacing: 8
        Repeater {
            model: root.count
            DiskRow {
                required property int index
                objectName: "disk-" + index
                width: column.width
                disk: root.disks[index]
                tap: root.openDisk
            }
        }
    }
}

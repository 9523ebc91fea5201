import QtQuick
import Larkspen.Theme
import Larkspen.Dashboard

// "Disk health" with the drive list; nothing when the details hold no drive.
Column {
    id: root
    property var disks: []
    property var openDisk: null
    readonly property int count: disks ? disks.length : 0

    objectName: "dashboard-disk-health"
    visible: count > 0
    height: count > 0 ? implicitHeight : 0
    spacing: 12

    SectionHeader {
        width: parent.width
        title: "Disk health"
    }
    DiskHealthList {
        width: parent.width
        disks: root.disks ? root.disks : []
        openDisk: root.openDisk
    }
}

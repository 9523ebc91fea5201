import QtQuick
import QtQuick.Layouts
import Larkspen
import Larkspen.Theme
import Larkspen.Dashboard

// The wide layout: the storage hero beside the devices card (3 : 2, one height), the
// vitals, then recent files and disks on the left, alerts and activity on the right.
Flickable {
    id: root
    property var host: null
    readonly property var dstate: host ? host.dstate : ({})
    readonly property var nas: dstate.selectedNas !== undefined ? dstate.selectedNas : null
    readonly property var sel: dstate.selectedDetails !== undefined ? dstate.selectedDetails : ({ disks: [], alerts: [] })
    readonly property real pad: 24

    objectName: "dashboard-wide-body"
    clip: true
    contentWidth: width
    contentHeight: column.implicitHeight + 2 * pad
    boundsBehavior: Flickable.StopAtBounds

    Column {
        id: column
        x: root.pad
        y: 8
        width: root.width - 2 * root.pad
        spacing: 24

        RowLayout {
            objectName: "dashboard-storage-row"
            visible: root.nas !== null
            width: parent.width
            height: visible ? Math.max(hero.implicitHeight, devices.implicitHeight) : 0
            spacing: 16
            StorageCards {
                id: hero
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.preferredWidth: 3
                nasName: root.nas ? root.nas.name : ""
                online: root.nas ? root.nas.online : false
                probed: root.nas ? root.nas.probed : false
                appOnly: root.nas ? root.nas.appOnly : false
                disks: root.sel.disks
                detailsKnown: root.dstate.selectedDetailsKnown === true
                method: root.dstate.heroMethod !== undefined ? root.dstate.heroMethod : 0
                pictureCopiesBytes: root.sel.pictureCopiesBytes !== undefined ? root.sel.pictureCopiesBytes : null
                pictureCopiesPaused: root.sel.pictureCopiesPaused !== undefined ? root.sel.pictureCopiesPaused : null
                tap: function () { if (root.nas && root.host) root.host.openNas(root.nas.id) }
            }
            DevicesListCard {
                id: devices
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.preferredWidth: 2
                nasList: root.dstate.nasList
                selectedNasId: root.dstate.selectedNasId
                details: root.dstate.details
                transport: root.host && root.host.model ? root.host.model.transport : ""
                link: root.host && root.host.model ? root.host.model.link : "other"
                activeDeviceId: root.host && root.host.model ? root.host.model.activeDeviceId : ""
                selectNas: function (id) { root.host.selectNas(id) }
                addNas: function () { root.host.addNas() }
                reconnect: function () { root.host.reconnect() }
                removeNas: function (id) { root.host.removeNas(id) }
                resetOrLeave: function (summary) { root.host.resetOrLeave(summary) }
            }
        }

        Column {
            width: parent.width
            spacing: 12
            SectionHeader {
                width: parent.width
                title: "System vitals"
            }
            DashboardVitals {
                width: parent.width
                dstate: root.dstate
            }
        }

        // Two columns of one width, aligned at the top.
        Row {
            id: columns
            objectName: "dashboard-columns"
            width: parent.width
            spacing: 24
            readonly property real columnWidth: (width - spacing) / 2
            Column {
                width: columns.columnWidth
                spacing: 24
                DashboardRecentFiles {
                    width: parent.width
                    dstate: root.dstate
                    openFile: function (entry) { root.host.openFile(entry) }
                }
                DashboardDiskSection {
                    width: parent.width
                    disks: root.sel.disks
                    openDisk: function (disk) { root.host.openDisk(disk) }
                }
            }
            Column {
                width: columns.columnWidth
                spacing: 12
                SectionHeader {
                    width: parent.width
                    title: "Alerts"
                }
                AlertFeed {
                    width: parent.width
                    alerts: root.sel.alerts
                    openAction: function () { if (root.nas && root.host) root.host.openNas(root.nas.id) }
                }
                RecentActivity {
                    width: parent.width
                }
            }
        }
    }
}

import QtQuick
import Larkspen
import Larkspen.Theme
import Larkspen.Dashboard

// The narrow layout of the phone builds: the header, then one list that a pull
// refreshes (the connection is probed first): the device scroller, the vitals strip,
// recent files, disks, alerts and activity.
Item {
    id: root
    property var host: null
    readonly property var dstate: host ? host.dstate : ({})
    readonly property var sel: dstate.selectedDetails !== undefined ? dstate.selectedDetails : ({ disks: [], alerts: [] })

    objectName: "dashboard-mobile-body"

    DashboardMobileHeader {
        id: header
        x: 16
        y: 12
        width: root.width - 32
        host: root.host
    }

    AppPullRefresh {
        objectName: "dashboard-pull-refresh"
        anchors.fill: parent
        anchors.topMargin: header.y + header.height + 12
        refresh: function () { if (root.host) root.host.refresh() }
        Flickable {
            id: list
            objectName: "dashboard-mobile-list"
            anchors.fill: parent
            clip: true
            contentWidth: width
            contentHeight: column.implicitHeight + 32
            boundsBehavior: Flickable.DragAndOvershootBounds

            Column {
                id: column
                x: 16
                width: list.width - 32
                spacing: 20

                DeviceScroller {
                    width: parent.width
                    nasList: root.dstate.nasList
                    details: root.dstate.details
                    selectedNasId: root.dstate.selectedNasId
                    transport: root.host && root.host.model ? root.host.model.transport : ""
                    link: root.host && root.host.model ? root.host.model.link : "other"
                    activeDeviceId: root.host && root.host.model ? root.host.model.activeDeviceId : ""
                    selectNas: function (id) { root.host.selectNas(id) }
                    openNas: function (id) { root.host.openNas(id) }
                    reconnect: function () { root.host.reconnect() }
                    removeNas: function (id) { root.host.removeNas(id) }
                }
                DashboardVitals {
                    width: parent.width
                    dstate: root.dstate
                    narrow: true
                }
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
                SectionHeader {
                    width: parent.width
                    title: "Alerts"
                }
                AlertFeed {
                    width: parent.width
                    alerts: root.sel.alerts
                    openAction: function () {
                        const nas = root.dstate.selectedNas
                        if (nas && root.host) root.host.openNas(nas.id)
                    }
                }
                RecentActivity {
                    width: parent.width
                }
            }
        }
    }
}

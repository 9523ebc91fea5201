import QtQuick
import Larkspen.Theme
import Larkspen.Dashboard

// The "Devices" card of the wide dashboard: every NAS of the account in list order.
// The screen hands down the records (nasSummaryToQml, the details by NAS id) and
// wires the callbacks.
AppCard {
    id: root
    property var nasList: []
    property string selectedNasId
    property var details: ({})
    property string transport       // the live connection's, by name; "" none
    property string link            // this computer's link by name
    property string activeDeviceId  // "" none
    property var selectNas: null
    property var addNas: null
    property var reconnect: null
    property var removeNas: null
    property var resetOrLeave: null

    objectName: "devices-list-card"
    raised: true
    implicitWidth: 360
    implicitHeight: column.implicitHeight + 2 * inset

    Column {
        id: column
        width: parent.width
        spacing: 4

        Item {
            width: parent.width
            height: Math.max(title.implicitHeight, addButton.implicitHeight)
            AppText {
                id: title
                anchors.left: parent.left
                anchors.right: addButton.left
                anchors.verticalCenter: parent.verticalCenter
                text: "Devices"
                textStyle: Theme.text.titleMedium
                maximumLineCount: 1
                elide: Text.ElideRight
            }
            AppTextButton {
                id: addButton
                objectName: "devices-list-add-nas"
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                label: "+ Add"
                onTapped: if (root.addNas) root.addNas()
            }
        }
        Repeater {
            model: root.nasList ? root.nasList : []
            DeviceRow {
                required property var modelData
                width: column.width
                summary: modelData
                selected: modelData.id === root.selectedNasId
                details: root.details && root.details[modelData.id] !== undefined ? root.details[modelData.id] : null
                chip: DashboardCards.rowChip(modelData, root.transport, root.link, root.activeDeviceId)
                tap: root.selectNas
                reconnect: root.reconnect
                removeNas: root.removeNas
                resetOrLeave: root.activeDeviceId !== "" && modelData.id === root.activeDeviceId ? root.resetOrLeave : null
            }
        }
    }
}

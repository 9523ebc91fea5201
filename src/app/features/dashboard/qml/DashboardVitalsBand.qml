import QtQuick
import QtQuick.Layouts
import Larkspen.Theme
import Larkspen.Dashboard

// Four statistic tiles of one width and one height: CPU, memory, network and uptime.
RowLayout {
    id: root
    property var band: ({})
    readonly property string cpuKey: band.cpuStatusKey !== undefined ? band.cpuStatusKey : "unavailable"
    readonly property color cpuColor: cpuKey === "normal" ? Theme.status.success
                                    : cpuKey === "warm" ? Theme.status.warning
                                    : cpuKey === "hot" ? Theme.colors.error
                                    : Theme.colors.onSurfaceVariant

    objectName: "dashboard-vitals-band"
    spacing: 16

    StatTile {
        objectName: "vitals-cpu"
        Layout.fillWidth: true
        Layout.fillHeight: true
        Layout.preferredWidth: 1
        icon: "thermostat"
        label: "CPU Temp"
        value: root.band.cpuValue !== undefined ? root.band.cpuValue : "—"
        delta: root.band.cpuStatus !== undefined ? root.band.cpuStatus : ""
        deltaColor: root.cpuColor
    }
    StatTile {
        objectName: "vitals-memory"
        Layout.fillWidth: true
        Layout.fillHeight: true
        Layout.preferredWidth: 1
        icon: "memory"
        label: "Memory"
        value: root.band.memoryPercent !== undefined ? root.band.memoryPercent : "0%"
        progress: root.band.memoryFraction !== undefined ? root.band.memoryFraction : 0
    }
    StatTile {
        objectName: "vitals-network"
        Layout.fillWidth: true
        Layout.fillHeight: true
        Layout.preferredWidth: 1
        icon: "swap_vert"
        label: "Network I/O"
        value: root.band.networkValue !== undefined ? root.band.networkValue : ""
        valueStyle: Theme.text.titleLarge
        note: root.band.networkNote !== undefined ? root.band.networkNote : ""
    }
    StatTile {
        objectName: "vitals-uptime"
        Layout.fillWidth: true
        Layout.fillHeight: true
        Layout.preferredWidth: 1
        icon: "schedule"
        label: "Uptime"
        value: root.band.uptime !== undefined ? root.band.uptime : ""
        note: root.band.uptimeDetail !== undefined ? root.band.uptimeDetail : ""
    }
}

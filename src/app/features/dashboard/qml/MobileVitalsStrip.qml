import QtQuick
import Larkspen.Theme

// The narrow layout's vitals: CPU, memory, network and uptime cells in one strip.
StatStrip {
    id: root
    property var band: ({})
    readonly property string cpuKey: band.cpuStatusKey !== undefined ? band.cpuStatusKey : "unavailable"
    readonly property color cpuColor: cpuKey === "normal" ? Theme.status.success
                                    : cpuKey === "warm" ? Theme.status.warning
                                    : cpuKey === "hot" ? Theme.colors.error
                                    : Theme.colors.onSurfaceVariant

    objectName: "mobile-vitals-strip"
    items: [
        { icon: "thermostat", label: "CPU", value: root.band.cpuValue !== undefined ? root.band.cpuValue : "—",
          valueColor: root.cpuColor, tone: StatStripTone.Primary },
        { icon: "memory", label: "Memory", value: root.band.memoryPercent !== undefined ? root.band.memoryPercent : "0%",
          progress: root.band.memoryFraction !== undefined ? root.band.memoryFraction : 0, tone: StatStripTone.Secondary },
        { icon: "swap_vert", label: root.band.mobileNetLabel !== undefined ? root.band.mobileNetLabel : "Net bps",
          value: root.band.mobileNetValue !== undefined ? root.band.mobileNetValue : "↓0 ↑0", tone: StatStripTone.Success },
        { icon: "schedule", label: "Uptime", value: root.band.uptime !== undefined ? root.band.uptime : "",
          tone: StatStripTone.Warning }
    ]
}

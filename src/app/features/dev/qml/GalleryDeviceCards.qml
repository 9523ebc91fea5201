import QtQuick
import Larkspen.Theme

// Device cards, NAS tabs, the notification tile and the offline cards.
Column {
    width: parent ? parent.width : 0
    spacing: 16
    property string tab: "home"

    // Wider and taller than the cards, so that their shadows are not cut off.
    Flickable {
        objectName: "gallery-device-cards"
        x: -24
        width: parent.width + 48
        height: cards.height + 72
        contentWidth: cards.width + 64
        contentHeight: height
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        Row {
            id: cards
            x: 32
            y: 16
            spacing: 24
            DeviceCard {
                objectName: "gallery-device-online"
                cardData: ({
                    name: "Home NAS", online: true, method: ConnectionMethod.Lan, subtitle: "192.168.1.20",
                    usedFraction: 0.3, usageText: "1.2 TB / 4.0 TB", healthyDrives: 2, totalDrives: 2,
                    unknownDrives: 0, loaded: true,
                    drives: [{ label: "Drive A", fraction: 0.42, temperature: 38, usageText: "840 GB / 2.0 TB" },
                             { label: "Drive B", fraction: 0.18, temperature: 47.5, usageText: "360 GB / 2.0 TB" }]
                })
            }
            DeviceCard {
                objectName: "gallery-device-offline"
                cardData: ({ name: "Office NAS", online: false, method: ConnectionMethod.Wifi, lastSeen: "6h ago",
                             usageText: "— / —", loaded: false })
            }
            DeviceCard {
                cardData: ({ name: "Studio NAS", online: true, method: ConnectionMethod.Relay, needsAttention: true,
                             subtitle: "10.0.0.4", usedFraction: 0.91, usageText: "7.3 TB / 8.0 TB",
                             healthyDrives: 2, totalDrives: 3, unknownDrives: 1, loaded: true })
                onAttention: () => {}
            }
            DeviceCard {
                cardData: ({ name: "Cabin NAS", online: true, method: ConnectionMethod.Direct, usedFraction: 0.5,
                             usageText: "—", loaded: false })
            }
        }
    }
    NasTabBar {
        objectName: "gallery-nas-tabs"
        width: Math.min(parent.width, 560)
        entries: [{ id: "home", label: "Home NAS", online: true }, { id: "office", label: "Office NAS", online: false },
                  { id: "studio", label: "Studio NAS", online: true }]
        selectedId: parent.tab
        onSelected: id => parent.tab = id
    }
    Flow {
        width: parent.width
        spacing: 16
        NotificationTile {
            objectName: "gallery-notification"
            width: Math.min(parent.width, 420)
            title: "Backup complete"
            body: "128 photos backed up to your NAS."
            timeLabel: "2m ago"
            tone: AppStatusTone.Success
            unread: true
        }
        NotificationTile {
            width: Math.min(parent.width, 420)
            title: "Drive temperature high"
            body: "Drive B reached 58 °C."
            timeLabel: "1h ago"
            tone: AppStatusTone.Warning
        }
    }
    Flow {
        width: parent.width
        spacing: 16
        NasOfflineCard {
            objectName: "gallery-offline-card"
            width: Math.min(parent.width, 420)
            name: "Office NAS"
            deviceId: "office"
            expanded: true
        }
        NasOfflineServerCard {
            objectName: "gallery-offline-server-card"
            width: Math.min(parent.width, 420)
            name: "Cabin NAS"
            deviceId: "cabin"
            appOnly: true
            expanded: true
        }
    }
}

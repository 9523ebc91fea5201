import QtQuick
import Larkspen.Theme

// The coloured card of a NAS on the dashboard: blue on the local network, amber
// through a relay, teal on a direct link, red when offline. 318 wide unless `lone`.
Item {
    id: root
    // { name, online, method (ConnectionMethod), subtitle, lastSeen, usedFraction,
    //   usageText, healthyDrives, totalDrives, unknownDrives,
    //   drives: [{ label, fraction, temperature, usageText }], needsAttention, appOnly, loaded }
    // (`cardData`: Item's own `data` is taken.)
    property var cardData: ({})
    property bool lone: false
    property Component trailing: null
    property var onReconnect: null
    property var onAttention: null

    readonly property bool online: cardData.online === true
    readonly property int method: cardData.method !== undefined ? cardData.method : ConnectionMethod.Lan
    readonly property bool loaded: cardData.loaded === true
    readonly property bool showsAttention: online && cardData.needsAttention === true
    readonly property var drives: cardData.drives !== undefined ? cardData.drives : []
    readonly property color onHero: Theme.status.onHero
    readonly property color onHeroMuted: Theme.status.onHeroMuted
    readonly property color pill: Theme.withAlpha(Theme.status.onHero, 0.18)

    width: lone && parent ? parent.width : 318
    implicitWidth: 318
    implicitHeight: content.implicitHeight + 40

    ShadowBox {
        objectName: "deviceCardShadow"
        anchors.fill: parent
        radius: 21
        shadows: Theme.shadows[KitFormat.deviceCardShadow(root.online, root.method)]
        color: "transparent"
    }
    DiagonalGradientCanvas {
        objectName: "deviceCardGradient"
        anchors.fill: parent
        radius: 21
        colors: KitFormat.deviceCardGradient(root.online, root.method)
    }

    Column {
        id: content
        x: 20
        y: 20
        width: root.width - 40
        spacing: 16

        // Header
        Column {
            width: parent.width
            spacing: 8
            Row {
                width: parent.width
                spacing: 8
                StatusDot {
                    objectName: "deviceCardDot"
                    anchors.verticalCenter: parent.verticalCenter
                    online: root.online
                    glow: true
                    onHero: true
                }
                AppText {
                    objectName: "deviceCardName"
                    anchors.verticalCenter: parent.verticalCenter
                    width: parent.width - 8 - methodChip.width - (subtitleText.visible ? subtitleText.width + 8 : 0)
                           - (trailingLoader.item ? trailingLoader.width + 8 : 0) - 16
                    text: root.cardData.name !== undefined ? root.cardData.name : ""
                    textStyle: Theme.text.titleMedium
                    color: root.onHero
                    elide: Text.ElideRight
                    maximumLineCount: 1
                }
                HeroPill {
                    id: methodChip
                    objectName: "deviceCardMethod"
                    anchors.verticalCenter: parent.verticalCenter
                    label: KitFormat.connectionMethodLabel(root.method)
                    fill: root.pill
                    textColor: root.onHero
                }
                AppText {
                    id: subtitleText
                    objectName: "deviceCardSubtitle"
                    visible: !root.showsAttention && root.cardData.subtitle !== undefined && root.cardData.subtitle !== ""
                    anchors.verticalCenter: parent.verticalCenter
                    width: Math.min(100, implicitWidth)
                    text: root.cardData.subtitle !== undefined ? root.cardData.subtitle : ""
                    textStyle: Theme.text.labelLarge
                    color: root.onHeroMuted
                    horizontalAlignment: Text.AlignRight
                    elide: Text.ElideRight
                    maximumLineCount: 1
                }
                Loader {
                    id: trailingLoader
                    anchors.verticalCenter: parent.verticalCenter
                    sourceComponent: root.trailing
                }
            }
            HeroPill {
                objectName: "device-card-attention-chip"
                visible: root.showsAttention
                icon: "warning_rounded"
                label: "Needs attention"
                fill: root.pill
                textColor: root.onHero
                tappable: typeof root.onAttention === "function"
                onTapped: if (typeof root.onAttention === "function") root.onAttention()
            }
        }

        // Online body
        Column {
            objectName: "deviceCardOnline"
            visible: root.online
            width: parent.width
            spacing: 12
            Row {
                spacing: 16
                UsageDonut {
                    objectName: "deviceCardDonut"
                    size: 64
                    fraction: root.cardData.usedFraction !== undefined ? root.cardData.usedFraction : 0
                    trackColor: KitFormat.heroTrack()
                    fillColor: root.onHero
                    centerText: root.loaded ? KitFormat.percentText(fraction) : "—"
                    centerStyle: Object.assign({}, Theme.text.headlineSmall, { color: root.onHero })
                    anchors.verticalCenter: parent.verticalCenter
                }
                Column {
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 4
                    AppText {
                        text: "Storage"
                        textStyle: Theme.text.labelLarge
                        color: root.onHeroMuted
                    }
                    AppText {
                        objectName: "deviceCardUsage"
                        text: root.cardData.usageText !== undefined ? root.cardData.usageText : ""
                        textStyle: Theme.text.titleMedium
                        color: root.onHero
                    }
                    HeroPill {
                        objectName: "deviceCardHealth"
                        label: root.loaded ? KitFormat.drivesHealthyLabel(root.cardData.healthyDrives || 0,
                                                                          root.cardData.totalDrives || 0,
                                                                          root.cardData.unknownDrives || 0)
                                           : "Checking…"
                        fill: root.pill
                        textColor: root.onHero
                    }
                }
            }
            Repeater {
                model: root.online ? root.drives : []
                DriveRow {
                    required property var modelData
                    width: content.width
                    label: modelData.label
                    fraction: modelData.fraction
                    temperature: modelData.temperature
                    usageText: modelData.usageText !== undefined ? modelData.usageText : ""
                    labelColor: root.onHero
                    textColor: root.onHeroMuted
                    trackColor: KitFormat.heroTrack()
                }
            }
        }

        // Offline body
        Column {
            objectName: "deviceCardOffline"
            visible: !root.online
            width: parent.width
            spacing: 12
            Row {
                spacing: 16
                Rectangle {
                    anchors.verticalCenter: parent.verticalCenter
                    width: 64
                    height: 64
                    radius: 32
                    color: "transparent"
                    border.width: 2
                    border.color: KitFormat.heroTrack()
                    AppIcon {
                        anchors.centerIn: parent
                        glyph: "cloud_off_rounded"
                        size: 28
                        color: root.onHero
                    }
                }
                Column {
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 4
                    AppText {
                        text: "Status"
                        textStyle: Theme.text.labelLarge
                        color: root.onHeroMuted
                    }
                    AppText {
                        objectName: "deviceCardStatus"
                        text: root.cardData.appOnly === true ? "App only" : "Offline"
                        textStyle: Theme.text.headlineSmall
                        color: root.onHero
                    }
                    HeroPill {
                        objectName: "deviceCardLastSeen"
                        visible: root.cardData.lastSeen !== undefined && root.cardData.lastSeen !== ""
                        label: "Last seen " + (root.cardData.lastSeen !== undefined ? root.cardData.lastSeen : "")
                        fill: root.pill
                        textColor: root.onHero
                    }
                }
            }
            Rectangle {
                objectName: "deviceCardReconnect"
                width: parent.width
                height: 40
                radius: 10
                color: root.pill
                Row {
                    anchors.centerIn: parent
                    spacing: 8
                    AppIcon {
                        anchors.verticalCenter: parent.verticalCenter
                        glyph: "refresh_rounded"
                        size: 18
                        color: root.onHero
                    }
                    AppText {
                        anchors.verticalCenter: parent.verticalCenter
                        text: "Try reconnecting"
                        textStyle: Theme.text.labelLarge
                        color: root.onHero
                    }
                }
                TapHandler {
                    onTapped: if (typeof root.onReconnect === "function") root.onReconnect()
                }
            }
        }
    }
}

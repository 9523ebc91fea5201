import QtQuick
import Larkspen
import Larkspen.Theme

// One found NAS: a claimable one (unclaimed and online) is outlined in the primary
// colour and has its claim button; any other is tappable as a whole.
Item {
    id: card
    objectName: "device-" + card.device.id + (card.claimable ? "-card" : "-row")

    property var device: ({ id: "", name: "", ip: "", claimed: false, online: false, claimable: false,
                            platform: "desktop", claimedByLine: "" })
    readonly property bool claimable: !!card.device.claimable
    signal chosen()

    implicitHeight: body.implicitHeight + 32
    opacity: card.device.online ? 1 : 0.5

    ShadowBox {
        objectName: "cardBox"
        anchors.fill: parent
        radius: 12
        color: !card.claimable && hover.hovered ? Theme.tokens.hover : Theme.colors.surface
        borderColor: card.claimable ? Theme.colors.primary : Theme.colors.outlineVariant
        borderWidth: card.claimable ? 1.5 : 1
        shadows: Theme.shadows.sm

        Rectangle {
            anchors.fill: parent
            radius: 12
            color: Theme.colors.primary
            opacity: tap.pressed ? 0.10 : 0
            visible: !card.claimable
            Behavior on opacity { NumberAnimation { duration: Theme.slow; easing.type: Easing.OutCubic } }
        }
    }

    Column {
        id: body
        x: 16
        y: 16
        width: card.width - 32
        spacing: 12

        Row {
            width: body.width
            spacing: 12
            IconAvatar {
                icon: card.device.platform === "pi" ? "dns" : "computer"
                square: true
                size: 44
                iconSize: 23
                cornerRadius: 8
                tint: card.claimable ? Theme.colors.primary : Theme.colors.onSurfaceVariant
                anchors.verticalCenter: parent.verticalCenter
            }
            Column {
                width: body.width - 44 - 12 - (chevron.visible ? chevron.width + 12 : 0)
                spacing: 4
                Row {
                    width: parent.width
                    spacing: 8
                    AppText {
                        id: nameText
                        objectName: "device-" + card.device.id + "-name"
                        width: Math.min(implicitWidth, parent.width - claimChip.width - (offlineChip.visible ? offlineChip.width + 8 : 0) - 8)
                        text: card.device.name
                        textStyle: Theme.text.titleMedium
                        elide: Text.ElideRight
                        maximumLineCount: 1
                        anchors.verticalCenter: parent.verticalCenter
                    }
                    StatusChip {
                        id: claimChip
                        label: card.device.claimed ? "Claimed" : "Unclaimed"
                        tone: card.device.claimed ? AppStatusTone.Success : AppStatusTone.Neutral
                        anchors.verticalCenter: parent.verticalCenter
                    }
                    StatusChip {
                        id: offlineChip
                        objectName: "device-" + card.device.id + "-offline"
                        visible: !card.device.online
                        label: "Offline"
                        tone: AppStatusTone.Danger
                        anchors.verticalCenter: parent.verticalCenter
                    }
                }
                AppText {
                    text: card.device.ip
                    textStyle: Theme.text.bodyMedium
                    color: Theme.colors.onSurfaceVariant
                }
                AppText {
                    objectName: "device-" + card.device.id + "-claimed-by"
                    visible: card.device.claimedByLine !== ""
                    width: parent.width
                    text: card.device.claimedByLine
                    textStyle: Theme.text.bodySmall
                    color: Theme.colors.onSurfaceVariant
                    wrapMode: Text.Wrap
                }
                AppText {
                    objectName: "device-" + card.device.id + "-device-id"
                    visible: card.device.claimedByLine !== ""
                    width: parent.width
                    text: "Device ID: " + card.device.id
                    textStyle: Theme.text.bodySmall
                    color: Theme.colors.onSurfaceVariant
                    wrapMode: Text.WrapAnywhere
                }
            }
            AppIcon {
                id: chevron
                visible: !card.claimable
                glyph: "chevron_right"
                color: Theme.colors.onSurfaceVariant
                anchors.verticalCenter: parent.verticalCenter
            }
        }
        PrimaryButton {
            objectName: "device-" + card.device.id + "-claim"
            visible: card.claimable
            fullWidth: true
            width: body.width
            label: "Claim this device"
            onTapped: card.chosen()
        }
    }

    HoverHandler {
        id: hover
        enabled: !card.claimable
        cursorShape: Qt.PointingHandCursor
    }
    TapHandler {
        id: tap
        enabled: !card.claimable
        onTapped: card.chosen()
    }
}

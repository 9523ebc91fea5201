import QtQuick
import Larkspen
import Larkspen.Theme

// What the NAS service on this computer is doing, from its claim information: the
// polling lives as long as the panel. Nothing while nothing is known or "unavailable".
Item {
    id: panel
    objectName: "claim-panel"

    readonly property var handle: LarkspenApp.localClaimInfo(panel)
    readonly property var claimInfo: panel.handle && panel.handle.controller ? panel.handle.controller.info : null
    readonly property string status: panel.claimInfo ? panel.claimInfo.status : "unavailable"
    readonly property bool available: panel.status !== "unavailable"
    readonly property string qrText: panel.claimInfo && panel.claimInfo.qrPayload ? panel.claimInfo.qrPayload : ""
    readonly property string pin: panel.claimInfo && panel.claimInfo.claimCode ? panel.claimInfo.claimCode : ""
    readonly property string claimedBy: panel.claimInfo && panel.claimInfo.claimedBy ? panel.claimInfo.claimedBy : ""

    implicitHeight: panel.available ? card.height : 0
    height: implicitHeight
    visible: panel.available

    AppCard {
        id: card
        width: panel.width
        visible: panel.available
        inset: 24

        Column {
            id: body
            width: card.width - 48
            spacing: 12

            // Still starting.
            Column {
                visible: panel.status === "starting"
                width: parent.width
                spacing: 12
                AppLoadingIndicator {
                    anchors.horizontalCenter: parent.horizontalCenter
                    size: 32
                }
                AppText {
                    objectName: "claim-panel-starting"
                    width: parent.width
                    text: "Starting up your NAS\u2026"
                    textStyle: Theme.text.titleMedium
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                }
                AppText {
                    width: parent.width
                    text: "First start can take a minute while your device gets ready."
                    textStyle: Theme.text.bodySmall
                    color: Theme.colors.onSurfaceVariant
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                }
            }

            // Not answering for a while.
            Column {
                visible: panel.status === "unreachable"
                width: parent.width
                spacing: 12
                AppIcon {
                    anchors.horizontalCenter: parent.horizontalCenter
                    glyph: "cloud_off"
                    size: 40
                    color: Theme.status.warning
                }
                AppText {
                    objectName: "claim-panel-unreachable"
                    width: parent.width
                    text: "Can't reach the local NAS service"
                    textStyle: Theme.text.titleMedium
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                }
                AppText {
                    width: parent.width
                    text: "We'll keep trying \u2014 this will update automatically once it's reachable."
                    textStyle: Theme.text.bodySmall
                    color: Theme.colors.onSurfaceVariant
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                }
            }

            // Running, but its database cannot be opened.
            Column {
                visible: panel.status === "degraded"
                width: parent.width
                spacing: 12
                AppIcon {
                    anchors.horizontalCenter: parent.horizontalCenter
                    glyph: "build"
                    size: 40
                    color: Theme.status.warning
                }
                AppText {
                    objectName: "claim-panel-degraded"
                    width: parent.width
                    text: "Your NAS needs a quick repair"
                    textStyle: Theme.text.titleMedium
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                }
                AppText {
                    width: parent.width
                    text: "The Larkspen service on this computer is running but cannot open its database yet."
                    textStyle: Theme.text.bodySmall
                    color: Theme.colors.onSurfaceVariant
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                }
                AppTextButton {
                    objectName: "claim-panel-degraded-open"
                    anchors.horizontalCenter: parent.horizontalCenter
                    label: "Open repair"
                    onTapped: LarkspenApp.router.go("/recovery")
                }
            }

            // Any answer of the service: its name, then unclaimed or claimed.
            Column {
                readonly property bool shown: panel.available && panel.status !== "starting"
                                              && panel.status !== "unreachable" && panel.status !== "degraded"
                visible: shown
                width: parent.width
                spacing: 12
                AppText {
                    objectName: "claim-panel-name"
                    width: parent.width
                    text: panel.claimInfo ? panel.claimInfo.name : ""
                    textStyle: Theme.text.titleLarge
                    weight: 700
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                }

                Column {
                    objectName: "claim-panel-unclaimed"
                    visible: panel.status === "unclaimed"
                    width: parent.width
                    spacing: 12
                    QrCodeView {
                        objectName: "claim-panel-qr"
                        visible: panel.qrText !== ""
                        anchors.horizontalCenter: parent.horizontalCenter
                        text: panel.qrText
                        size: 180
                    }
                    AppText {
                        objectName: "claim-panel-pin-label"
                        visible: panel.pin !== ""
                        width: parent.width
                        text: "Claim PIN"
                        textStyle: Theme.text.labelLarge
                        color: Theme.colors.onSurfaceVariant
                        horizontalAlignment: Text.AlignHCenter
                    }
                    ClaimPinText {
                        visible: panel.pin !== ""
                        anchors.horizontalCenter: parent.horizontalCenter
                        code: panel.pin
                    }
                    AppText {
                        objectName: "claim-panel-hint"
                        width: parent.width
                        text: panel.qrText !== ""
                              ? "Scan the QR code with the Larkspen app to claim this device, or sign in to claim it from here."
                              : "Enter the PIN in the Larkspen app to claim this device, or sign in to claim it from here."
                        textStyle: Theme.text.bodySmall
                        color: Theme.colors.onSurfaceVariant
                        horizontalAlignment: Text.AlignHCenter
                        wrapMode: Text.Wrap
                    }
                }

                Column {
                    visible: panel.status !== "unclaimed"
                    width: parent.width
                    spacing: 12
                    AppIcon {
                        anchors.horizontalCenter: parent.horizontalCenter
                        glyph: "verified_user"
                        size: 40
                        color: Theme.colors.primary
                    }
                    AppText {
                        objectName: "claim-panel-claimed"
                        width: parent.width
                        text: panel.claimedBy !== "" ? "This device is already claimed by " + panel.claimedBy + "."
                                                     : "This device is already claimed."
                        horizontalAlignment: Text.AlignHCenter
                        wrapMode: Text.Wrap
                    }
                }
            }
        }
    }
}

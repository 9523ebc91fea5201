import QtQuick
import Larkspen
import Larkspen.Theme

// The screen of /discovery/connect: the selected NAS claimed or joined with a typed
// code, the NAS on this computer claimed without one, or live access granted by an
// admin. The route never pops: every way back runs the flow's cancel.
Item {
    id: page
    objectName: "device-connect-screen"

    property var route: null
    readonly property var flow: LarkspenApp.deviceConnectFlow(page)
    readonly property var flowState: page.flow ? page.flow.state : null
    readonly property var device: page.flow ? page.flow.device : null
    readonly property string panel: page.flowState ? page.flowState.panel : "code"
    readonly property bool connecting: !!page.flowState && page.flowState.connecting
    readonly property bool requesting: !!page.flowState && page.flowState.requesting
    readonly property bool confirming: !!page.flowState && page.flowState.confirming

    function canPop() {
        if (page.flow)
            page.flow.cancel();
        return false;
    }

    Shortcut {
        sequence: "Escape"
        enabled: page.visible
        onActivated: page.flow.cancel()
    }
    Connections {
        target: page.flow
        function onLiveAccessCodeReset() {
            liveBoxes.text = "";
        }
    }

    AuthScaffold {
        anchors.fill: parent
        subtitle: page.device ? "Finish connecting your NAS device." : "Connect to your NAS device."

        child: Column {
            id: content
            spacing: 16

            AppCard {
                objectName: "device-connect-none"
                visible: !page.device
                width: content.width
                AppText {
                    width: content.width - 32
                    text: "No device selected."
                    horizontalAlignment: Text.AlignHCenter
                    color: Theme.colors.onSurfaceVariant
                }
            }

            RoundIconButton {
                objectName: "device-connect-back"
                visible: !!page.device
                icon: "arrow_back"
                tooltip: "Back"
                onTapped: page.flow.cancel()
            }
            StepIndicator {
                visible: !!page.device
                width: content.width
                compact: true
                segmentCount: 2
                current: 2
            }
            IconAvatar {
                visible: !!page.device
                anchors.horizontalCenter: parent.horizontalCenter
                icon: page.device && page.device.platform === "pi" ? "dns" : "computer"
                square: true
                size: 64
                iconSize: 32
                cornerRadius: 16
                tint: Theme.colors.primary
            }
            AppText {
                objectName: "device-connect-title"
                visible: !!page.device
                width: content.width
                text: "Connect to " + (page.device ? page.device.name : "")
                textStyle: Theme.text.titleLarge
                weight: Font.Bold
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
            }

            // The code panel.
            Column {
                objectName: "device-connect-code-panel"
                visible: !!page.device && page.panel === "code"
                width: content.width
                spacing: 16
                AppText {
                    width: parent.width
                    text: (page.device ? page.device.ip : "") + " \u00b7 LAN\nEnter the claim PIN shown on the device screen."
                    color: Theme.colors.onSurfaceVariant
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                }
                OtpBoxesInput {
                    id: codeBoxes
                    objectName: "claim-pin-field"
                    anchors.horizontalCenter: parent.horizontalCenter
                    width: Math.min(parent.width, implicitWidth)
                    autofocus: false
                    enabled: !page.connecting
                    onChanged: function (text) {
                        page.flow.clearCodeError();
                        if (text.length >= 6)
                            codeBoxes.field.focus = false;
                    }
                    onSubmitted: page.flow.connect(codeBoxes.text)
                }
                AppTextButton {
                    objectName: "request-access-button"
                    visible: !!page.device && page.device.claimed
                    anchors.horizontalCenter: parent.horizontalCenter
                    icon: "admin_panel_settings"
                    label: page.requesting ? "Requesting\u2026" : "Ask the admin for access"
                    enabled: !page.requesting
                    onTapped: page.flow.requestAccess()
                }
                AppText {
                    objectName: "claim-pin-error"
                    visible: !!page.flowState && page.flowState.codeError !== ""
                    width: parent.width
                    text: page.flowState ? page.flowState.codeError : ""
                    color: Theme.colors.error
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                }
                PrimaryButton {
                    objectName: "claim-submit"
                    fullWidth: true
                    width: parent.width
                    label: page.connecting ? "Connecting\u2026" : "Connect"
                    enabled: !page.connecting
                    onTapped: page.flow.connect(codeBoxes.text)
                }
            }

            // The local-claim panel.
            Column {
                objectName: "device-connect-local-panel"
                visible: !!page.device && page.panel === "local"
                width: content.width
                spacing: 16
                AppText {
                    width: parent.width
                    text: "This NAS is running on this computer, so no claim code is needed."
                    color: Theme.colors.onSurfaceVariant
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                }
                StatusBanner {
                    width: parent.width
                    icon: "admin_panel_settings"
                    tone: AppStatusTone.Neutral
                    iconTone: AppStatusTone.Success
                    message: "Claiming makes this account the admin of " + (page.device ? page.device.name : "")
                             + ". Confirm to continue."
                }
                AppTextButton {
                    objectName: "local-claim-manual"
                    anchors.horizontalCenter: parent.horizontalCenter
                    icon: "pin"
                    label: "Enter a claim code instead"
                    enabled: !page.connecting
                    onTapped: page.flow.enterCodeInstead()
                }
                AppText {
                    objectName: "local-claim-error"
                    visible: !!page.flowState && page.flowState.codeError !== ""
                    width: parent.width
                    text: page.flowState ? page.flowState.codeError : ""
                    color: Theme.colors.error
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                }
                PrimaryButton {
                    objectName: "local-claim-btn"
                    fullWidth: true
                    width: parent.width
                    label: page.connecting ? "Claiming\u2026" : "Claim as Admin"
                    enabled: !page.connecting
                    onTapped: page.flow.localClaim()
                }
            }

            // The live-access panel.
            Column {
                objectName: "device-connect-live-panel"
                visible: !!page.device && page.panel === "live"
                width: content.width
                spacing: 16
                AppText {
                    width: parent.width
                    text: "Ask the admin on " + (page.device ? page.device.name : "")
                          + " to approve you. They'll read you a 6-digit code \u2014 enter it below."
                    color: Theme.colors.onSurfaceVariant
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                }
                OtpBoxesInput {
                    id: liveBoxes
                    objectName: "live-access-otp-field"
                    anchors.horizontalCenter: parent.horizontalCenter
                    width: Math.min(parent.width, implicitWidth)
                    autofocus: false
                    enabled: !page.confirming
                    onChanged: page.flow.clearLiveAccessError()
                    onSubmitted: page.flow.confirmAccess(liveBoxes.text)
                }
                AppText {
                    objectName: "live-access-error"
                    visible: !!page.flowState && page.flowState.liveAccessError !== ""
                    width: parent.width
                    text: page.flowState ? page.flowState.liveAccessError : ""
                    color: Theme.colors.error
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                }
                AppTextButton {
                    objectName: "request-access-again"
                    visible: !!page.flowState && page.flowState.liveAccessError !== ""
                    anchors.horizontalCenter: parent.horizontalCenter
                    label: page.requesting ? "Requesting\u2026" : "Request again"
                    enabled: !page.requesting
                    onTapped: page.flow.requestAccess()
                }
                PrimaryButton {
                    objectName: "live-access-confirm"
                    fullWidth: true
                    width: parent.width
                    label: page.confirming ? "Confirming\u2026" : "Confirm"
                    enabled: !page.confirming && page.flow.validate(liveBoxes.text) === ""
                    onTapped: page.flow.confirmAccess(liveBoxes.text)
                }
            }
        }
    }
}

import QtQuick
import Larkspen
import Larkspen.Theme

// The screen of /discovery: scans the network at once, lists what it found, says
// whether the NAS service runs on this computer and leads to the connect screen.
Item {
    id: page
    objectName: "discovery-screen"

    property var route: null
    readonly property var flow: LarkspenApp.discoveryScreenFlow(page)
    readonly property bool scanning: page.flow ? page.flow.scanning : false
    readonly property var devices: page.flow ? page.flow.devices : []
    readonly property string authStatus: LarkspenApp.auth ? LarkspenApp.auth.state.statusName : ""
    readonly property bool fullyAuthenticated: page.authStatus === "fullyAuthenticated"
    readonly property bool firebaseOnly: page.authStatus === "firebaseOnly"
    // canPop() is a call QML cannot watch: the stacks and the branch it reads are.
    readonly property bool routerCanPop: {
        const router = LarkspenApp.router;
        const watched = router ? [router.rootStack, router.branchStacks, router.currentBranch] : null;
        return !!watched && router.canPop();
    }
    // The radar pulse runs only while scanning and while the page is on stage.
    readonly property bool pulsing: page.scanning && page.visible

    Component.onCompleted: KitServices.atEndOfFrame(page, function () {
        if (page.flow)
            page.flow.performScan();
    })

    AuthScaffold {
        anchors.fill: parent
        subtitle: "Locate and claim your NAS device on the network."

        child: Column {
            id: content
            spacing: 16

            RoundIconButton {
                objectName: "discovery-back"
                visible: page.fullyAuthenticated && page.routerCanPop
                icon: "arrow_back"
                tooltip: "Back"
                onTapped: LarkspenApp.router.pop()
            }
            StepIndicator {
                objectName: "discovery-steps"
                width: content.width
                compact: true
                segmentCount: 2
                current: 1
            }
            Item {
                width: content.width
                height: Math.max(titleColumn.implicitHeight, radar.height)
                Column {
                    id: titleColumn
                    width: parent.width - radar.width - 16
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 4
                    AppText {
                        objectName: "discovery-title"
                        width: parent.width
                        text: "Find your NAS"
                        textStyle: Theme.text.titleLarge
                        weight: Font.Bold
                        elide: Text.ElideRight
                        maximumLineCount: 1
                    }
                    AppText {
                        objectName: "discovery-scanning"
                        visible: page.scanning
                        text: "Scanning your local network\u2026"
                        textStyle: Theme.text.bodySmall
                        color: Theme.colors.onSurfaceVariant
                    }
                }
                // The radar badge: a ring that breathes while the scan runs.
                Item {
                    id: radar
                    objectName: "discovery-radar"
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    width: 44
                    height: 44
                    property real pulse: 0
                    SequentialAnimation on pulse {
                        running: page.pulsing
                        loops: Animation.Infinite
                        NumberAnimation { from: 0; to: 1; duration: 1000 }
                        NumberAnimation { from: 1; to: 0; duration: 1000 }
                    }
                    ShadowBox {
                        anchors.fill: parent
                        radius: 22
                        color: Theme.colors.surface
                        shadows: Theme.shadows.card
                    }
                    Rectangle {
                        objectName: "discovery-radar-ring"
                        visible: page.scanning
                        readonly property real ringWidth: 2 + 3 * radar.pulse
                        anchors.centerIn: parent
                        width: 44 + 2 * ringWidth
                        height: width
                        radius: width / 2
                        color: "transparent"
                        border.width: ringWidth
                        border.color: Theme.withAlpha(Theme.colors.primary, (1 - radar.pulse) * 0.25)
                    }
                    AppIcon {
                        anchors.centerIn: parent
                        glyph: "radar"
                        size: 21
                        color: Theme.colors.primary
                    }
                }
            }
            StatusBanner {
                objectName: "discovery-local-banner"
                visible: !page.scanning
                width: content.width
                tone: AppStatusTone.Neutral
                icon: page.flow && page.flow.localBackendRunning ? "check_circle" : "error"
                iconTone: page.flow && page.flow.localBackendRunning ? AppStatusTone.Success : AppStatusTone.Warning
                message: page.flow && page.flow.localBackendRunning ? "Larkspen backend is running on this computer"
                                                                    : "Larkspen backend not detected on this computer"
            }
            Repeater {
                model: page.scanning ? 3 : 0
                Skeleton {
                    objectName: "discovery-skeleton"
                    width: content.width
                    shape: "tile"
                }
            }
            AppCard {
                objectName: "discovery-empty"
                visible: !page.scanning && page.devices.length === 0
                width: content.width
                Column {
                    width: content.width - 32
                    spacing: 16
                    AppText {
                        width: parent.width
                        text: "No NAS devices found."
                        horizontalAlignment: Text.AlignHCenter
                        color: Theme.colors.onSurfaceVariant
                    }
                    PrimaryButton {
                        objectName: "discovery-scan"
                        anchors.horizontalCenter: parent.horizontalCenter
                        label: "Scan network"
                        onTapped: page.flow.performScan()
                    }
                }
            }
            StatusBanner {
                objectName: "discovery-found-banner"
                visible: !page.scanning && page.devices.length > 0
                width: content.width
                tone: AppStatusTone.Success
                icon: "check_circle"
                message: "Network scan complete"
                action: Component {
                    AppText {
                        objectName: "discovery-found-count"
                        text: page.devices.length + " found"
                        weight: Font.Bold
                        color: Theme.tones[AppStatusTone.Success].foreground
                    }
                }
            }
            Column {
                visible: !page.scanning && page.devices.length > 0
                width: content.width
                spacing: 16
                Repeater {
                    model: page.scanning ? [] : page.devices
                    DiscoveryDeviceCard {
                        width: content.width
                        device: modelData
                        onChosen: page.flow.selectAndConnect(modelData.id)
                    }
                }
            }
            SecondaryButton {
                objectName: "discovery-rescan"
                visible: !page.scanning && page.devices.length > 0
                fullWidth: true
                width: content.width
                icon: "refresh"
                label: "Scan again"
                onTapped: page.flow.performScan()
            }
            AppTextButton {
                objectName: "discovery-delete-account"
                visible: page.firebaseOnly
                anchors.horizontalCenter: parent.horizontalCenter
                label: "Delete account"
                onTapped: LarkspenApp.router.push("/settings/profile/delete-account")
            }
        }
    }
}

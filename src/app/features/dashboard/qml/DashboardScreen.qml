import QtQuick
import Larkspen
import Larkspen.Theme
import Larkspen.Dashboard
import Larkspen.NasRemoval

// The home screen of "/": the NAS devices of the account, the selected NAS's storage,
// live vitals, disks and alerts, the recent files and the recent notifications. It
// renders the screen model's records and keeps nothing of its own.
Item {
    id: page
    objectName: "dashboard-screen"

    property var route: null
    // Tests mount the narrow layout of the phone builds by forcing the mobile class;
    // this build never selects it by width.
    property bool forceMobile: false
    // The settings flows: the "Name your NAS" pop-up (absent: nothing is offered) and
    // the reset and leave flows.
    property var renamePopup: LarkspenApp && LarkspenApp.renameNasPopup ? LarkspenApp.renameNasPopup : null
    property var removalFlows: NasRemovalFlows
    // The narrow header's Search: the shell's search overlay.
    property var openSearch: null

    readonly property var model: LarkspenApp ? LarkspenApp.dashboardScreen(page) : null
    readonly property var fallbackState: ({
            nasList: [], selectedNasId: "", details: ({}), recentFiles: [], recentFilesLoading: true,
            recentFilesError: false, error: null, switchError: null, selectedNas: null, title: "Dashboard",
            chipLabel: "", chipTone: 0, heroMethod: 0, selectedDetails: ({ disks: [], alerts: [] }),
            selectedDetailsKnown: false, vitalsCase: "band",
            band: ({ cpuValue: "—", cpuStatus: "", cpuStatusKey: "unavailable", memoryFraction: 0,
                     memoryPercent: "0%", networkValue: "↓ 0 · ↑ 0", networkNote: "bps", mobileNetLabel: "Net bps",
                     mobileNetValue: "↓0 ↑0", uptime: "Loading...", uptimeDetail: "" })
        })
    // The records drawn; a test may hand in its own (DashboardScreenModel::stateRecord).
    property var dstate: model ? model.state : fallbackState
    readonly property bool mobile: forceMobile
    readonly property bool errorOnly: dstate.nasList.length === 0 && dstate.error !== null

    function openNas(id) { if (page.model) page.model.openNas(id) }
    function openFile(entry) { if (page.model) page.model.openFile(entry) }
    function openDisk(disk) { if (page.model) page.model.openDisk(disk) }
    function selectNas(id) { if (page.model) page.model.selectNas(id) }
    function reconnect() { if (page.model) page.model.reconnectNow() }
    function removeNas(id) { if (page.model) page.model.removeTombstonedNas(id) }
    function refresh() { if (page.model) page.model.refresh() }
    function addNas() { if (page.model) page.model.addNas() }
    // An administrator resets the NAS; a member leaves it.
    function resetOrLeave(summary) {
        if (!summary || !page.removalFlows) return
        if (summary.role === "admin") page.removalFlows.showResetDeviceFlow(page)
        else page.removalFlows.showLeaveNasFlow(page, summary.id)
    }

    Component.onCompleted: {
        // Shows the pop-up whenever discovery's just-claimed flag turns true while this
        // page lives.
        if (page.renamePopup) page.renamePopup.maybeShow(page)
        KitServices.atEndOfFrame(page, function () {
            if (page.renamePopup) page.renamePopup.consumeAndShow(page)
        })
    }

    Rectangle {
        anchors.fill: parent
        gradient: Gradient {
            GradientStop { position: 0; color: Theme.tokens.canvas }
            GradientStop { position: 1; color: Theme.colors.surface }
        }
    }

    DashboardPageHeader {
        id: header
        visible: !page.mobile
        x: 24
        y: 16
        width: page.width - 48
        height: visible ? implicitHeight : 0
        title: page.dstate.title
        chipLabel: page.dstate.chipLabel
        chipTone: page.dstate.chipTone
        onRefreshRequested: page.refresh()
        onProfileRequested: if (page.model) page.model.openProfile()
    }

    Item {
        id: body
        anchors.fill: parent
        anchors.topMargin: header.visible ? header.y + header.height + 8 : 0

        Column {
            objectName: "dashboard-error-view"
            visible: page.errorOnly
            anchors.centerIn: parent
            width: Math.min(parent.width - 48, 420)
            spacing: 12
            AppIcon {
                anchors.horizontalCenter: parent.horizontalCenter
                glyph: "cloud_off"
                size: 48
                color: Theme.colors.error
            }
            AppText {
                objectName: "dashboard-error-text"
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                text: page.dstate.error !== null ? page.dstate.error : ""
                color: Theme.colors.error
                wrapMode: Text.WordWrap
            }
            AppTextButton {
                objectName: "dashboard-retry"
                anchors.horizontalCenter: parent.horizontalCenter
                label: "Retry"
                onTapped: page.refresh()
            }
        }

        StatusBanner {
            id: switchBanner
            objectName: "dashboard-switch-error"
            visible: !page.errorOnly && page.dstate.switchError !== null
            x: page.mobile ? 16 : 24
            width: parent.width - 2 * x
            height: visible ? implicitHeight : 0
            tone: AppStatusTone.Danger
            icon: "error_outline"
            message: page.dstate.switchError !== null ? page.dstate.switchError : ""
            action: Component {
                AppIconButton {
                    objectName: "dismiss-switch-error"
                    icon: "close"
                    tooltip: "Dismiss"
                    onTapped: if (page.model) page.model.dismissSwitchError()
                }
            }
        }

        Loader {
            objectName: "dashboard-layout"
            // Hidden, never unloaded, by the error view: unloading it inside the state's
            // change deletes bindings the change is still notifying.
            visible: !page.errorOnly
            anchors.fill: parent
            anchors.topMargin: switchBanner.visible ? switchBanner.height + 8 : 0
            sourceComponent: page.mobile ? mobileBody : wideBody
        }
    }

    Component {
        id: wideBody
        DashboardWideBody {
            host: page
        }
    }
    Component {
        id: mobileBody
        DashboardMobileBody {
            host: page
        }
    }
}

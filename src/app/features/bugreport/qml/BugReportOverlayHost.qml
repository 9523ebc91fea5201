import QtQuick
import QtQuick.Window
import Larkspen.Theme
import Larkspen.BugReport

// Wraps the application's content while the reporter is installed: the content under
// the screenshot's boundary, the pull tab along the top edge below the connection
// banner, the toast after a report, and the report sheet over everything.
Item {
    id: host
    objectName: "larkspen_bugreport.host"
    // The reporter's controller (LarkspenApp.bugReport); without one the host only
    // holds the content.
    required property var controller
    // The connection banner's height; 0 while no banner shows.
    property real topOffset: 0
    // The window's top safe area (none on the desktop).
    property real topSafeArea: 0
    // The content: children go under the boundary and stay there (never recreated).
    default property alias content: boundary.data
    readonly property alias hostState: hostModel
    readonly property real topInset: topSafeArea + topOffset
    property BugReportTheme theme: BugReportTheme {}

    BugReportHostState {
        id: hostModel
        controller: host.controller
        boundary: boundary
        devicePixelRatio: host.Screen.devicePixelRatio > 0 ? host.Screen.devicePixelRatio : 1
        trackWidth: host.width - host.theme.tabWidth
    }

    // The source of screenshots: the content alone, never the layers above it.
    Item {
        id: boundary
        objectName: "larkspen_bugreport.boundary"
        anchors.fill: parent
    }

    PullTab {
        objectName: "larkspen_bugreport.tab"
        theme: host.theme
        visible: !!host.controller && !hostModel.open && !hostModel.capturing
        x: (host.width - host.theme.tabWidth) * hostModel.tabPosition
        y: host.topInset
        z: 1
        onTapped: hostModel.openSheet()
        onDragged: dx => hostModel.dragDelta(dx)
        onDragEnded: hostModel.dragEnd()
    }

    // Lets every pointer event through: no handler of its own.
    Item {
        id: toastLane
        x: 16
        width: Math.max(0, host.width - 32)
        y: host.topInset + host.theme.tabHeight + host.theme.gap
        height: toastBox.height
        z: 2
        visible: hostModel.toast !== ""

        Rectangle {
            id: toastBox
            objectName: "larkspen_bugreport.toast"
            anchors.horizontalCenter: parent.horizontalCenter
            width: Math.min(parent.width, toastText.implicitWidth + 32)
            height: toastText.implicitHeight + 16
            radius: host.theme.controlRadius
            color: host.theme.raisedSurfaceColor

            AppText {
                id: toastText
                objectName: "larkspen_bugreport.toastText"
                anchors.centerIn: parent
                width: Math.min(implicitWidth, toastLane.width - 32)
                text: hostModel.toast
                textStyle: host.theme.labelStyle
                color: host.theme.textColor
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
            }
        }
    }

    // The sheet's own layer, above the tab and the toast.
    Loader {
        id: sheetLayer
        objectName: "larkspen_bugreport.sheetLayer"
        anchors.fill: parent
        z: 3
        active: hostModel.open && hostModel.draft !== null
        sourceComponent: Component {
            ReportSheet {
                theme: host.theme
                draft: hostModel.draft
                controller: host.controller
                topSafeArea: host.topSafeArea
                onCloseRequested: message => hostModel.close(message)
            }
        }
    }
}

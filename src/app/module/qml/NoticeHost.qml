import QtQuick
import Larkspen
import Larkspen.Theme

// The window's one notice area: the current notice of LarkspenApp.notices as the
// kit's snack bar, at the bottom centre above everything else. Every notice that
// comes on screen enters anew, so the same text shown again (a second failed try)
// is seen to come again rather than looking like silence.
Item {
    id: host
    objectName: "noticeHost"
    property var notices: LarkspenApp.notices
    readonly property int serial: notices.serial
    // How many notices the bar entered with; tests read it.
    property int entrances: 0

    onSerialChanged: {
        if (!notices.showing) return
        entrances += 1
        entrance.restart()
    }

    AppSnackBar {
        id: bar
        objectName: "noticeBar"
        visible: host.notices.showing
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 24
        width: Math.min(implicitWidth, host.width - 32)
        message: host.notices.message
        actionLabel: host.notices.actionLabel
        onAction: host.notices.triggerAction()
    }
    ParallelAnimation {
        id: entrance
        NumberAnimation { target: bar; property: "opacity"; from: 0; to: 1; duration: Theme.fast; easing.type: Easing.OutCubic }
        NumberAnimation { target: bar; property: "anchors.bottomMargin"; from: 8; to: 24; duration: Theme.fast; easing.type: Easing.OutCubic }
    }
}

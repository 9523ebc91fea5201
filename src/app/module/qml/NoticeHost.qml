import QtQuick
import Larkspen
import Larkspen.Theme

// The window's one notice area: the current notice of LarkspenApp.notices as the
// kit's snack bar, at the bottom centre above everything else.
Item {
    id: host
    objectName: "noticeHost"
    property var notices: LarkspenApp.notices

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
}

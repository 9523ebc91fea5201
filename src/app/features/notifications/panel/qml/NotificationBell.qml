import QtQuick
import QtQuick.Templates as T
import Larkspen
import Larkspen.Theme

// The bell with the unread badge. Wide layouts: the anchor of a popover 4 px below
// it (360 x 420, 8 px padding); the mobile layout opens the bottom sheet instead.
// Every open starts the list's first load.
Item {
    id: bell
    objectName: "notificationBell"
    property QtObject controller: LarkspenApp.notifications
    // Watches the unread count only.
    readonly property int unread: controller ? controller.state.unread : 0
    readonly property bool mobileLayout: Responsive.isMobile(Window.width > 0 ? Window.width : width)
    readonly property alias popover: popover

    implicitWidth: button.implicitWidth
    implicitHeight: button.implicitHeight

    function tapped() {
        if (mobileLayout) {
            NotificationsPanels.showNotificationsPanel(bell);
            return;
        }
        if (popover.opened || popover.visible) {
            popover.close();
            return;
        }
        if (controller)
            controller.reload();
        popover.open();
    }

    AppIconButton {
        id: button
        objectName: "shell-bell"
        icon: "notifications_none"
        tooltip: "Notifications"
        onTapped: bell.tapped()
    }

    // Laid over the button; it has no handler, so taps reach the button.
    AppBadge {
        objectName: "notificationBellBadge"
        count: bell.unread
        anchors.top: parent.top
        anchors.right: parent.right
        anchors.topMargin: 4
        anchors.rightMargin: 4
    }

    T.Popup {
        id: popover
        objectName: "notificationsPopover"
        // Right edges aligned: the bell sits at the window's right.
        x: bell.width - width
        y: bell.height + 4
        width: 360
        height: 420
        padding: 8
        modal: false
        focus: true
        // A press on the bell itself is its tap, which closes the popover.
        closePolicy: T.Popup.CloseOnEscape | T.Popup.CloseOnPressOutside | T.Popup.CloseOnPressOutsideParent

        background: ShadowBox {
            radius: 12
            color: Theme.colors.surface
            shadows: Theme.shadows.overlay
            ModalPressShield {}
        }
        contentItem: NotificationsPanelBody {
            controller: bell.controller
            closePanel: function () { popover.close() }
        }
    }
}

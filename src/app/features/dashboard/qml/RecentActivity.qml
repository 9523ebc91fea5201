import QtQuick
import Larkspen
import Larkspen.Theme
import Larkspen.Dashboard
import Larkspen.Notifications

// The first five notifications of the NAS. "View All" loads the list and opens the
// notifications panel; a tap marks a row read and opens nothing. The list is loaded
// once after the first frame when nothing was loaded yet.
Column {
    id: root
    // The NotificationsController, the panel's opener and the age text of a time.
    property var notifications: LarkspenApp && LarkspenApp.notifications !== undefined ? LarkspenApp.notifications : null
    // Opening the panel starts the list's first load, as every opener of it does.
    property var openPanel: function () { return NotificationsPanels.showNotificationsPanel(root) }
    property var ageText: function (time) {
        return LarkspenApp && typeof LarkspenApp.relativeTimeLabel === "function" ? LarkspenApp.relativeTimeLabel(time) : ""
    }
    readonly property var nstate: notifications ? notifications.state : null
    readonly property var items: nstate ? nstate.items : []
    readonly property int shown: Math.min(5, items.length)

    objectName: "recent-activity"
    spacing: 8

    Component.onCompleted: KitServices.atEndOfFrame(root, function () {
        if (root.visible && root.notifications && root.nstate.page === 0 && !root.nstate.isLoading)
            root.notifications.reload()
    })

    SectionHeader {
        width: parent.width
        title: "Recent activity"
        action: Component {
            AppTextButton {
                objectName: "recent-activity-view-all"
                label: "View All"
                // The panel's opener loads: loading here as well would ask the NAS twice.
                onTapped: if (root.openPanel) root.openPanel()
            }
        }
    }
    AppCard {
        width: parent.width
        implicitHeight: (root.shown === 0 ? empty.implicitHeight + 24 : list.implicitHeight) + 2 * inset

        AppText {
            id: empty
            objectName: "recent-activity-empty"
            visible: root.shown === 0
            width: parent.width
            y: 12
            horizontalAlignment: Text.AlignHCenter
            text: "No recent activity yet"
            color: Theme.colors.onSurfaceVariant
        }
        Column {
            id: list
            width: parent.width
            visible: root.shown > 0
            Repeater {
                model: root.shown
                NotificationTile {
                    required property int index
                    readonly property var item: root.items[index]
                    objectName: "recent-activity-" + index
                    width: list.width
                    title: item ? item.subject : ""
                    body: item ? item.body : ""
                    timeLabel: item && root.ageText ? root.ageText(item.createdAt) : ""
                    tone: item ? item.tone : AppStatusTone.Neutral
                    unread: !!item && item.read !== true
                    onTap: function () { if (root.notifications && item) root.notifications.markItemRead(item.id) }
                }
            }
        }
    }
}

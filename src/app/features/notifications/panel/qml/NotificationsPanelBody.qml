import QtQuick
import Larkspen
import Larkspen.Theme
import Larkspen.NotificationsLock

// The notification list, the same in the bell's popover and in the bottom sheet:
// "Mark all read", then a skeleton, the error, the empty state or the rows, paged in
// while the list is scrolled near its end.
Item {
    id: panel
    objectName: "notificationsPanelBody"
    // The notification list (LarkspenApp.notifications) and the push opener.
    property QtObject controller: LarkspenApp.notifications
    property QtObject opener: LarkspenApp.pushOpener
    // Closes the popover or the sheet this panel sits in.
    property var closePanel: null

    readonly property var nstate: controller ? controller.state : null
    readonly property int unread: nstate ? nstate.unread : 0
    readonly property bool loading: nstate ? nstate.isLoading : false
    readonly property bool loadingMore: nstate ? nstate.isLoadingMore : false
    readonly property bool hasMore: nstate ? nstate.hasMore : false
    readonly property string error: nstate ? nstate.error : ""
    // Kept in place by id, so a changed row or a new page moves nothing on screen.
    readonly property int itemCount: rows.count
    readonly property string listCase: loading ? "loading" : (error !== "" && itemCount === 0) ? "error"
                                     : itemCount === 0 ? "empty" : "rows"

    implicitWidth: 360
    implicitHeight: 420

    ListModel {
        id: rows
    }

    function rowOf(item) {
        return {
            "id": item.id,
            "subject": item.subject,
            "body": item.body,
            "createdAtMs": item.createdAt ? item.createdAt.getTime() : 0,
            "tone": item.tone,
            "read": item.read,
            "action": item.action,
            "nasId": item.nasId,
            "dest": item.dest
        };
    }

    function sameRow(a, b) {
        return a.subject === b.subject && a.body === b.body && a.createdAtMs === b.createdAtMs && a.tone === b.tone
            && a.read === b.read && a.action === b.action && a.nasId === b.nasId && a.dest === b.dest;
    }

    function indexOfId(id, from) {
        for (let j = from; j < rows.count; ++j) {
            if (rows.get(j).id === id)
                return j;
        }
        return -1;
    }

    function syncRows() {
        const items = nstate ? nstate.items : [];
        for (let i = 0; i < items.length; ++i) {
            const row = rowOf(items[i]);
            const at = indexOfId(row.id, i);
            if (at === i) {
                if (!sameRow(rows.get(i), row))
                    rows.set(i, row);
                continue;
            }
            if (at > i)
                rows.remove(i, at - i);
            if (at > i) {
                if (!sameRow(rows.get(i), row))
                    rows.set(i, row);
            } else {
                rows.insert(i, row);
            }
        }
        if (rows.count > items.length)
            rows.remove(items.length, rows.count - items.length);
    }

    onNstateChanged: syncRows()
    Component.onCompleted: syncRows()

    // Only a report of a list that can scroll asks for more: a short list never does.
    function maybeLoadMore() {
        if (!controller || !hasMore || loadingMore)
            return;
        const maxExtent = list.contentHeight + list.originY - list.height;
        if (maxExtent <= list.originY)
            return;
        if (list.contentY >= maxExtent - 120)
            controller.loadNextPage();
    }

    function tapRow(row) {
        if (controller)
            controller.markItemRead(row.id);
        if (row.dest === "" || row.dest === "notifications")
            return;
        if (typeof closePanel === "function")
            closePanel();
        if (opener)
            opener.openTarget(row.dest, row.nasId);
    }

    Column {
        id: header
        width: parent.width
        SectionHeader {
            width: parent.width
            title: "Notifications"
            action: Component {
                AppTextButton {
                    objectName: "notifications-mark-all-read"
                    label: "Mark all read"
                    enabled: panel.unread >= 1
                    onTapped: if (panel.controller) panel.controller.markEverythingRead()
                }
            }
        }
        Item { width: 1; height: 4 }
    }

    Item {
        id: body
        anchors.top: header.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom

        Skeleton {
            objectName: "notifications-loading"
            visible: panel.listCase === "loading"
            anchors.centerIn: parent
            width: parent.width
            shape: "tile"
        }

        EmptyState {
            objectName: "notifications-error"
            visible: panel.listCase === "error"
            anchors.centerIn: parent
            width: parent.width
            icon: "error_outline"
            title: "Could not load notifications"
            message: panel.error
            action: Component {
                PrimaryButton {
                    objectName: "notifications-retry"
                    label: "Retry"
                    onTapped: if (panel.controller) panel.controller.reload()
                }
            }
        }

        EmptyState {
            objectName: "notifications-empty"
            visible: panel.listCase === "empty"
            anchors.centerIn: parent
            width: parent.width
            icon: "notifications_none"
            title: "No notifications"
            message: "You're all caught up."
        }

        ListView {
            id: list
            objectName: "notifications-list"
            visible: panel.listCase === "rows"
            anchors.fill: parent
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            model: rows
            onContentYChanged: panel.maybeLoadMore()

            delegate: NotificationTile {
                id: tile
                readonly property string rowId: model.id
                readonly property string rowDest: model.dest
                readonly property string rowNasId: model.nasId
                objectName: "notification-row-" + rowId
                width: ListView.view ? ListView.view.width : 0
                title: model.subject
                body: model.body
                timeLabel: LarkspenApp.relativeTimeLabel(new Date(model.createdAtMs))
                tone: model.tone
                unread: !model.read
                onTap: function () { panel.tapRow({ "id": tile.rowId, "dest": tile.rowDest, "nasId": tile.rowNasId }) }
                action: model.action === "lock_account" ? lockButton : null

                property Component lockButton: Component {
                    SecondaryButton {
                        objectName: "notification-lock-" + tile.rowId
                        label: "This wasn't me"
                        onTapped: LockAccountDialog.show(panel, { "id": tile.rowId, "nasId": tile.rowNasId })
                    }
                }
            }

            footer: Item {
                width: ListView.view ? ListView.view.width : 0
                height: panel.loadingMore ? 40 : 0
                AppLoadingIndicator {
                    objectName: "notifications-loading-more"
                    visible: panel.loadingMore
                    anchors.centerIn: parent
                    size: 24
                }
            }
        }
    }
}

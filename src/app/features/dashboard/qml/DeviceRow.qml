import QtQuick
import Larkspen
import Larkspen.Theme
import Larkspen.Dashboard
import Larkspen.Members

// One NAS of the devices card: dot, name and one chip, address and drive count, and
// its actions. A tombstoned NAS cannot be selected.
Rectangle {
    id: root
    // The records of nasSummaryToQml / nasDetailsToQml; details null when not known.
    property var summary: ({})
    property bool selected: false
    property var details: null
    property var chip: null        // DashboardCards.rowChip
    property var tap: null
    property var reconnect: null
    property var removeNas: null
    property var resetOrLeave: null // only on the active NAS's row

    readonly property string nasId: summary && summary.id ? summary.id : ""
    readonly property bool tombstoned: !!summary && summary.tombstoneKind !== undefined && summary.tombstoneKind !== null
    readonly property bool probed: !!summary && summary.probed === true
    readonly property bool online: !!summary && summary.online === true
    readonly property bool admin: !!summary && summary.role === "admin"
    readonly property bool hasRegistryKey: !!summary && typeof summary.registryKey === "string" && summary.registryKey !== ""
    readonly property bool probedOffline: probed && !online

    objectName: "nas-card-" + nasId
    implicitWidth: 360
    implicitHeight: 56
    radius: 10
    color: selected ? Theme.colors.primaryContainer : "transparent"
    opacity: probedOffline ? 0.5 : 1.0

    CloudMembers { id: members }

    // A tap on an action or on the attention chip is that control's alone.
    function ownTap(point) {
        const inActions = actions.contains(actions.mapFromItem(root, point.x, point.y))
        const inChip = chipItem.visible && chipItem.contains(chipItem.mapFromItem(root, point.x, point.y))
        return !inActions && !inChip
    }
    TapHandler {
        enabled: !root.tombstoned
        onTapped: function (eventPoint) {
            if (root.tap && root.ownTap(eventPoint.position)) root.tap(root.nasId)
        }
    }
    HoverHandler {
        enabled: !root.tombstoned
        cursorShape: Qt.PointingHandCursor
    }

    Row {
        id: lead
        x: 12
        width: root.width - 24 - actions.width - 8
        anchors.verticalCenter: parent.verticalCenter
        spacing: 10

        StatusDot {
            objectName: "nas-card-" + root.nasId + "-dot"
            anchors.verticalCenter: parent.verticalCenter
            online: root.probed && root.online
            glow: root.probed
            opacity: root.probed ? 1.0 : 0.5
        }
        Column {
            width: parent.width - 18
            spacing: 2
            Row {
                width: parent.width
                spacing: 8
                AppText {
                    objectName: "nas-card-" + root.nasId + "-name"
                    width: Math.min(implicitWidth, parent.width - (chipItem.visible ? chipItem.width + 8 : 0))
                    text: root.summary && root.summary.name ? root.summary.name : ""
                    textStyle: Theme.text.titleSmall
                    maximumLineCount: 1
                    elide: Text.ElideRight
                }
                StatusChip {
                    id: chipItem
                    objectName: root.chip && root.chip.kind === "attention" ? "device-row-" + root.nasId + "-attention"
                                                                           : "nas-card-" + root.nasId + "-chip"
                    visible: !!root.chip
                    label: root.chip ? root.chip.label : ""
                    tone: root.chip ? root.chip.tone : AppStatusTone.Neutral
                    anchors.verticalCenter: parent.verticalCenter
                    TapHandler {
                        enabled: !!root.chip && root.chip.kind === "attention"
                        onTapped: if (LarkspenApp.router) LarkspenApp.router.push("/recovery")
                    }
                }
            }
            AppText {
                objectName: "nas-card-" + root.nasId + "-subtitle"
                width: parent.width
                text: root.summary ? DashboardCards.rowSubtitle(root.summary, root.details) : ""
                textStyle: Theme.text.bodySmall
                color: Theme.colors.onSurfaceVariant
                maximumLineCount: 1
                elide: Text.ElideRight
            }
        }
    }

    Row {
        id: actions
        anchors.right: parent.right
        anchors.rightMargin: 8
        anchors.verticalCenter: parent.verticalCenter
        spacing: 2

        RowIconAction {
            objectName: "nas-card-" + root.nasId + "-members"
            visible: root.admin && root.hasRegistryKey
            glyph: "group"
            tooltip: "Members"
            onTapped: members.showCloudMembersSheet(root, root.summary.registryKey)
        }
        RowIconAction {
            objectName: "nas-card-" + root.nasId + "-delete"
            visible: !!root.resetOrLeave && !root.tombstoned
            glyph: "delete_outline"
            color: Theme.colors.error
            tooltip: root.admin ? "Delete this NAS" : "Leave this NAS"
            onTapped: root.resetOrLeave(root.summary)
        }
        AppTextButton {
            objectName: "nas-card-" + root.nasId + "-remove"
            visible: root.tombstoned
            label: "Remove"
            onTapped: if (root.removeNas) root.removeNas(root.nasId)
        }
        RowIconAction {
            objectName: "nas-card-" + root.nasId + "-reconnect"
            visible: !root.tombstoned && root.probedOffline
            glyph: "refresh"
            color: Theme.colors.primary
            tooltip: "Try reconnecting"
            onTapped: if (root.reconnect) root.reconnect()
        }
    }
}

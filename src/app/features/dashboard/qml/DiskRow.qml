import QtQuick
import Larkspen.Theme
import Larkspen.Dashboard

// One drive of the drive list: its usage ring, label and chips, sizes, health, and
// (wide, with a known fraction) the percent full. Narrow below 280 px.
Rectangle {
    id: root
    property var disk: ({})
    property var tap: null
    readonly property bool narrow: width < 280
    readonly property var look: DashboardCards.diskRow(disk ? disk : ({}), narrow)
    readonly property bool known: look.fraction !== null && look.fraction !== undefined
    readonly property color statusColor: {
        switch (look.status) {
        case "healthy": return Theme.status.success
        case "warning":
        case "failing": return Theme.colors.error
        default: return Theme.status.neutral
        }
    }
    readonly property string fillRole: KitFormat.usageFillRole(known ? look.fraction : 0)
    readonly property color fillColor: fillRole === "error" ? Theme.colors.error : Theme.status[fillRole]

    implicitWidth: 360
    implicitHeight: Math.max(44, middle.implicitHeight) + 24
    radius: 12
    color: {
        switch (look.status) {
        case "warning": return Theme.status.errorSoft
        case "failing": return Theme.colors.errorContainer
        default: return Theme.status.neutralContainer
        }
    }

    HoverHandler { cursorShape: Qt.PointingHandCursor }
    TapHandler { onTapped: if (root.tap) root.tap(root.disk) }

    UsageRing {
        id: ring
        objectName: "diskRing"
        x: 12
        anchors.verticalCenter: parent.verticalCenter
        fraction: root.known ? root.look.fraction : undefined
        icon: root.disk && root.disk.isRemovable === true ? "usb" : "dns"
    }

    Column {
        id: middle
        x: ring.x + ring.width + 12
        width: trailing.x - x - 8
        anchors.verticalCenter: parent.verticalCenter
        spacing: 3

        Row {
            width: parent.width
            spacing: 6
            AppText {
                objectName: "diskLabel"
                width: Math.min(implicitWidth, parent.width - kind.width - (readOnly.visible ? readOnly.width + 6 : 0) - 6)
                anchors.verticalCenter: parent.verticalCenter
                text: root.disk && root.disk.label ? root.disk.label : ""
                textStyle: Theme.text.titleSmall
                maximumLineCount: 1
                elide: Text.ElideRight
            }
            StatusChip {
                id: kind
                objectName: "diskKind"
                anchors.verticalCenter: parent.verticalCenter
                label: root.disk && root.disk.isRemovable === true ? "USB" : "Internal"
                tone: AppStatusTone.Neutral
            }
            StatusChip {
                id: readOnly
                objectName: "diskReadOnly"
                visible: !!root.disk && root.disk.isReadOnly === true
                anchors.verticalCenter: parent.verticalCenter
                label: "Read-only"
                tone: AppStatusTone.Warning
            }
        }
        AppText {
            objectName: "diskSize"
            width: parent.width
            text: root.look.sizeLine
            textStyle: Theme.text.bodySmall
            color: Theme.colors.onSurfaceVariant
            maximumLineCount: 1
            elide: Text.ElideRight
        }
        Row {
            spacing: 6
            Rectangle {
                anchors.verticalCenter: parent.verticalCenter
                width: 8
                height: 8
                radius: 4
                color: root.statusColor
            }
            AppText {
                objectName: "diskStatus"
                text: root.look.statusLine
                textStyle: Theme.text.bodySmall
                weight: 600
                color: root.statusColor
            }
        }
    }

    Column {
        id: trailing
        objectName: "diskTrailing"
        visible: !root.narrow && root.known
        x: root.width - 12 - (visible ? width : 0)
        anchors.verticalCenter: parent.verticalCenter
        TabularText {
            objectName: "diskPercent"
            anchors.right: parent.right
            text: root.look.percent
            textStyle: Theme.text.titleMedium
            weight: 700
            color: root.fillColor
        }
        AppText {
            anchors.right: parent.right
            text: "full"
            textStyle: Theme.text.bodySmall
            color: Theme.colors.onSurfaceVariant
        }
    }
}

import QtQuick
import Larkspen.Theme

// What both offline NAS layouts share: the reason (KitServices), the rounded box in
// the reason's tone, the tap that toggles the explanation, and the explanation below
// the layout's own rows. "No network" comes before "App only" before "Offline".
Item {
    id: root
    property string name
    property string deviceId
    property bool appOnly: false
    property bool expanded: false
    // Re-read on every change of network, P2P client or expansion.
    readonly property var status: KitServices.nasOfflineStatus(root.appOnly, root.deviceId, KitServices.deviceOnline,
                                                                [KitServices.p2pRevision, root.expanded])
    readonly property var tone: Theme.tones[status.tone]
    default property alias rows: rowsColumn.data

    implicitWidth: 360
    implicitHeight: column.implicitHeight + 32

    Rectangle {
        anchors.fill: parent
        radius: 12
        color: root.tone.background
        border.width: 1
        border.color: root.tone.border
        clip: true
        // Tap highlight, clipped to the rounded corners.
        Rectangle {
            anchors.fill: parent
            radius: 12
            color: root.tone.foreground
            opacity: tap.pressed ? 0.10 : 0
            Behavior on opacity { NumberAnimation { duration: Theme.fast; easing.type: Easing.OutCubic } }
        }
    }

    Column {
        id: column
        x: 16
        y: 16
        width: root.width - 32
        spacing: 8
        Column {
            id: rowsColumn
            width: parent.width
            spacing: 8
        }
        AppText {
            objectName: "offlineExplanation"
            visible: root.expanded
            width: parent.width
            text: root.status.explanation
            textStyle: Theme.text.bodyMedium
            color: Theme.colors.onSurfaceVariant
            wrapMode: Text.Wrap
        }
    }

    TapHandler {
        id: tap
        onTapped: root.expanded = !root.expanded
    }
    HoverHandler { cursorShape: Qt.PointingHandCursor }
}

import QtQuick
import Larkspen.Theme
import Larkspen.Dashboard

// The selected NAS's alerts, one card each; an action label is a link at the end of
// the bottom line (the screen opens the NAS's files, where space can be freed).
Column {
    id: root
    property var alerts: []
    property var openAction: null
    readonly property int count: alerts ? alerts.length : 0

    objectName: "alert-feed"
    spacing: 8

    function toneOf(severity) {
        switch (severity) {
        case "critical": return { glyph: "error_outline", color: Theme.colors.error }
        case "warning": return { glyph: "warning_amber", color: Theme.status.warning }
        default: return { glyph: "info_outline", color: Theme.status.info }
        }
    }

    AppText {
        objectName: "alert-feed-empty"
        visible: root.count === 0
        text: "No alerts"
        color: Theme.colors.onSurfaceVariant
    }
    Repeater {
        model: root.count
        AppCard {
            id: card
            required property int index
            readonly property var alert: root.alerts[index]
            readonly property var look: root.toneOf(alert ? alert.severity : "")
            readonly property bool hasAction: !!alert && typeof alert.actionLabel === "string" && alert.actionLabel !== ""
            objectName: "alert-" + index
            width: root.width
            implicitHeight: row.implicitHeight + 2 * inset

            Row {
                id: row
                width: parent.width
                spacing: 12
                Rectangle {
                    objectName: "alert-" + card.index + "-icon"
                    property string glyph: card.look.glyph
                    width: 36
                    height: 36
                    radius: 18
                    color: Theme.withAlpha(card.look.color, 0.12)
                    AppIcon {
                        anchors.centerIn: parent
                        glyph: card.look.glyph
                        size: 20
                        color: card.look.color
                    }
                }
                Column {
                    width: parent.width - 48
                    spacing: 4
                    AppText {
                        width: parent.width
                        text: card.alert ? card.alert.title : ""
                        textStyle: Theme.text.titleSmall
                        wrapMode: Text.WordWrap
                    }
                    AppText {
                        width: parent.width
                        text: card.alert ? card.alert.message : ""
                        textStyle: Theme.text.bodySmall
                        color: Theme.colors.onSurfaceVariant
                        wrapMode: Text.WordWrap
                    }
                    Item {
                        width: parent.width
                        height: Math.max(when.implicitHeight, action.implicitHeight)
                        AppText {
                            id: when
                            objectName: "alert-" + card.index + "-time"
                            anchors.left: parent.left
                            anchors.verticalCenter: parent.verticalCenter
                            text: "just now"
                            textStyle: Theme.text.labelSmall
                            color: Theme.colors.onSurfaceVariant
                        }
                        AppText {
                            id: action
                            objectName: "alert-" + card.index + "-action"
                            visible: card.hasAction
                            anchors.right: parent.right
                            anchors.verticalCenter: parent.verticalCenter
                            text: card.hasAction ? card.alert.actionLabel : ""
                            textStyle: Theme.text.labelMedium
                            weight: 700
                            color: Theme.colors.primary
                            HoverHandler { cursorShape: Qt.PointingHandCursor }
                            TapHandler { onTapped: if (root.openAction) root.openAction(card.alert) }
                        }
                    }
                }
            }
        }
    }
}

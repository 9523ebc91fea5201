import QtQuick
import Larkspen.Theme

// One NAS notification: tone glyph, title, body, optional action, time, and while
// unread a tinted background, a bolder title and a primary dot.
Rectangle {
    id: root
    property string title
    property string body
    property string timeLabel
    property int tone: AppStatusTone.Neutral
    property bool unread: false
    property var onTap: null
    property Component action: null

    implicitWidth: 360
    implicitHeight: Math.max(40, textColumn.implicitHeight) + 24
    color: unread ? Theme.colors.surfaceContainerHighest : "transparent"
    radius: 8

    Row {
        x: 12
        y: 12
        width: root.width - 24
        spacing: 12

        IconAvatar {
            objectName: "notificationGlyph"
            size: 40
            iconSize: 24
            icon: KitFormat.notificationGlyph(root.tone)
            tint: Theme.tones[root.tone].foreground
        }
        Column {
            id: textColumn
            width: parent.width - 40 - time.width - (dot.visible ? dot.width + 12 : 0) - 24
            spacing: 2
            AppText {
                objectName: "notificationTitle"
                width: parent.width
                text: root.title
                textStyle: Theme.text.titleSmall
                weight: root.unread ? 700 : 600
                wrapMode: Text.Wrap
            }
            AppText {
                width: parent.width
                text: root.body
                textStyle: Theme.text.bodySmall
                color: Theme.colors.onSurfaceVariant
                wrapMode: Text.Wrap
            }
            Loader {
                active: root.action !== null
                visible: active
                sourceComponent: root.action
            }
        }
        AppText {
            id: time
            text: root.timeLabel
            textStyle: Theme.text.labelSmall
            color: Theme.colors.onSurfaceVariant
        }
        Rectangle {
            id: dot
            objectName: "notificationUnreadDot"
            visible: root.unread
            y: 4
            width: 8
            height: 8
            radius: 4
            color: Theme.colors.primary
        }
    }

    TapHandler {
        onTapped: if (typeof root.onTap === "function") root.onTap()
    }
}

import QtQuick
import Larkspen.Theme

// A full-width message strip in a status tone; iconTone (>= 0) colours the icon alone.
Rectangle {
    id: root
    property string icon: "info"
    property string message
    property int tone: AppStatusTone.Info
    property int iconTone: -1
    property Component action: null

    implicitHeight: Math.max(24, messageText.implicitHeight, actionLoader.implicitHeight) + 32
    radius: 8
    color: Theme.tones[tone].background
    border.width: 1
    border.color: Theme.tones[tone].border

    Row {
        x: 16
        y: 16
        width: root.width - 32
        height: root.height - 32
        spacing: 16
        AppIcon {
            objectName: "bannerIcon"
            glyph: root.icon
            color: Theme.tones[root.iconTone >= 0 ? root.iconTone : root.tone].foreground
            anchors.verticalCenter: parent.verticalCenter
        }
        AppText {
            id: messageText
            // The row's spacing stands before the action too.
            width: parent.width - 24 - 16 - (actionLoader.item ? actionLoader.width + parent.spacing : 0)
            text: root.message
            textStyle: Theme.text.bodyMedium
            color: Theme.colors.onSurfaceVariant
            wrapMode: Text.Wrap
            anchors.verticalCenter: parent.verticalCenter
        }
        Loader {
            id: actionLoader
            sourceComponent: root.action
            anchors.verticalCenter: parent.verticalCenter
        }
    }
}

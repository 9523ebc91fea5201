import QtQuick
import Larkspen.Theme

// Who else can see a backup destination: the others by name on a warning ground, or
// only you and the Admin.
Rectangle {
    id: root
    // Display names of the other people who can see the destination.
    property var viewers: []
    readonly property bool shared: viewers.length > 0

    implicitWidth: 360
    implicitHeight: message.implicitHeight + 24
    radius: 8
    color: shared ? Theme.status.warningContainer : "transparent"

    Row {
        x: 12
        y: 12
        width: root.width - 24
        spacing: 8
        AppIcon {
            objectName: "destinationGlyph"
            glyph: root.shared ? "warning_rounded" : "lock_rounded"
            size: 16
            color: root.shared ? Theme.status.warning : Theme.colors.onSurfaceVariant
        }
        AppText {
            id: message
            objectName: "destinationMessage"
            width: parent.width - 24
            text: KitFormat.destinationNoticeText(root.viewers)
            textStyle: Theme.text.bodyMedium
            wrapMode: Text.Wrap
        }
    }
}

import QtQuick
import QtQuick.Controls.Basic as B
import Larkspen.Theme

// The mark of a file downloaded to this device.
AppIcon {
    id: root
    objectName: "downloaded-tick"
    glyph: "check_circle_rounded"
    size: 16
    color: Theme.status.success
    Accessible.role: Accessible.Graphic
    Accessible.name: "Downloaded on this device"
    HoverHandler { id: hover }
    B.ToolTip.visible: hover.hovered
    B.ToolTip.text: "Downloaded on this device"
    B.ToolTip.delay: 500
}

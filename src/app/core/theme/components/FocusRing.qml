import QtQuick
import Larkspen.Theme

// The keyboard focus ring (set `shown` from the control's visualFocus): a 2 px primary
// outline just outside `target` (the parent, or a sibling such as a control's
// background) with a 1 px surface line inside it, so it reads on a primary fill, on
// a photo and in both themes.
Rectangle {
    id: ring
    objectName: "focusRing"
    property bool shown: false
    property Item target: null
    property real cornerRadius: 8
    readonly property Item frame: target || parent
    readonly property real gap: 3

    visible: shown && frame !== null
    enabled: false
    z: 100
    x: (frame && frame !== parent ? frame.x : 0) - gap
    y: (frame && frame !== parent ? frame.y : 0) - gap
    width: (frame ? frame.width : 0) + 2 * gap
    height: (frame ? frame.height : 0) + 2 * gap
    radius: cornerRadius + gap
    color: "transparent"
    border.width: 2
    border.color: Theme.colors.primary

    Rectangle {
        anchors.fill: parent
        anchors.margins: 2
        radius: Math.max(0, ring.radius - 2)
        color: "transparent"
        border.width: 1
        border.color: Theme.colors.surface
    }
}

import QtQuick
import Larkspen.Theme

// A rounded box with a shadow set drawn behind it. Changing `shadows` cross-fades
// from the previous set over `duration` ms.
Item {
    id: root
    property var shadows: []
    property real radius: 0
    property color color: Theme.colors.surface
    property color borderColor: "transparent"
    property real borderWidth: 0
    property int duration: Theme.fast
    default property alias content: box.data

    // Two painters: the new set fades in over the old one.
    property bool showA: true
    property var setA: shadows
    property var setB: []
    onShadowsChanged: {
        // The theme animation already blends every frame: follow it directly.
        if (Theme.animating) {
            if (showA) setA = shadows; else setB = shadows
        } else if (showA) {
            setB = shadows; showA = false
        } else {
            setA = shadows; showA = true
        }
    }

    BoxShadow {
        anchors.fill: parent
        anchors.margins: -extent
        radius: root.radius
        shadows: root.setA
        opacity: root.showA ? 1 : 0
        Behavior on opacity { NumberAnimation { duration: root.duration; easing.type: Easing.OutCubic } }
    }
    BoxShadow {
        anchors.fill: parent
        anchors.margins: -extent
        radius: root.radius
        shadows: root.setB
        opacity: root.showA ? 0 : 1
        Behavior on opacity { NumberAnimation { duration: root.duration; easing.type: Easing.OutCubic } }
    }
    Rectangle {
        id: box
        anchors.fill: parent
        radius: root.radius
        color: root.color
        border.color: root.borderColor
        border.width: root.borderWidth
        Behavior on color { enabled: !Theme.animating; ColorAnimation { duration: root.duration; easing.type: Easing.OutCubic } }
    }
}

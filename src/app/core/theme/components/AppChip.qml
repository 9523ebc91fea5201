import QtQuick
import Larkspen.Theme

// The kit's chip: a pill with an outline, an optional leading icon and a label;
// selected chips fill with the secondary container colour. Tapping emits `tapped`.
Rectangle {
    id: root
    property string label
    property string icon
    property bool selected: false
    signal tapped()

    implicitWidth: row.implicitWidth + 24
    implicitHeight: 32
    radius: height / 2
    color: selected ? Theme.colors.secondaryContainer : Theme.colors.surface
    border.width: selected ? 0 : 1
    border.color: Theme.colors.outline
    Behavior on color { enabled: !Theme.animating; ColorAnimation { duration: Theme.fast; easing.type: Easing.OutCubic } }

    Rectangle {
        anchors.fill: parent
        radius: parent.radius
        color: Theme.colors.onSurface
        opacity: tap.pressed ? 0.10 : hover.hovered ? 0.06 : 0
    }
    Row {
        id: row
        anchors.centerIn: parent
        spacing: 6
        AppIcon {
            visible: root.icon !== "" || root.selected
            anchors.verticalCenter: parent.verticalCenter
            glyph: root.selected ? "check" : root.icon
            size: 18
            color: root.selected ? Theme.colors.onSecondaryContainer : Theme.colors.primary
        }
        AppText {
            anchors.verticalCenter: parent.verticalCenter
            text: root.label
            textStyle: Theme.text.labelLarge
            color: root.selected ? Theme.colors.onSecondaryContainer : Theme.colors.onSurfaceVariant
        }
    }
    TapHandler {
        id: tap
        onTapped: root.tapped()
    }
    HoverHandler {
        id: hover
        cursorShape: Qt.PointingHandCursor
    }
}

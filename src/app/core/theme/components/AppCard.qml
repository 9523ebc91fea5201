import QtQuick
import Larkspen.Theme

// The outlined card. Tappable cards turn the hover colour under the pointer and
// answer taps; others never track the pointer. `color` overrides the background.
Item {
    id: root
    property real inset: 16
    property bool raised: false
    property var color: undefined
    property bool tappable: false
    readonly property bool hovered: tappable && hover.hovered
    readonly property bool pressed: tappable && tap.pressed
    readonly property color effectiveColor: root.color !== undefined ? root.color
                                          : hovered ? Theme.tokens.hover : Theme.colors.surface
    signal tapped()
    default property alias content: holder.data

    implicitWidth: holder.childrenRect.width + 2 * inset
    implicitHeight: holder.childrenRect.height + 2 * inset

    ShadowBox {
        id: box
        objectName: "cardBox"
        anchors.fill: parent
        radius: 12
        color: root.effectiveColor
        borderColor: Theme.colors.outlineVariant
        borderWidth: 1
        shadows: root.raised ? Theme.shadows.card : Theme.shadows.sm

        Rectangle {
            anchors.fill: parent
            radius: 12
            color: Theme.colors.primary
            opacity: root.pressed ? 0.10 : 0
            visible: root.tappable
            Behavior on opacity { NumberAnimation { duration: Theme.slow; easing.type: Easing.OutCubic } }
        }
    }

    Item {
        id: holder
        x: root.inset
        y: root.inset
        width: Math.max(0, root.width - 2 * root.inset)
        height: Math.max(0, root.height - 2 * root.inset)
    }

    HoverHandler {
        id: hover
        enabled: root.tappable
        cursorShape: Qt.PointingHandCursor
    }
    TapHandler {
        id: tap
        enabled: root.tappable
        onTapped: root.tapped()
    }
}

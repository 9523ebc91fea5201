import QtQuick
import QtQuick.Controls.Basic as B
import Larkspen.Theme

// One entry of the media section bar: its icon, growing into an icon-and-label pill
// in primary when selected (200 ms). One accessible button, labelled by the label.
Item {
    id: root
    property string label
    property string icon
    property bool selected: false
    signal tapped()

    property real inset: selected ? 16 : 0
    Behavior on inset { NumberAnimation { duration: Theme.slow; easing.type: Easing.OutCubic } }

    implicitHeight: 36
    implicitWidth: Math.max(36, glyph.width + labelPart.width + 2 * inset)

    Accessible.role: Accessible.Button
    Accessible.name: label
    Accessible.checkable: true
    Accessible.checked: selected
    Accessible.onPressAction: root.tapped()

    Rectangle {
        objectName: "sectionPill"
        anchors.fill: parent
        radius: height / 2
        color: root.selected ? Theme.colors.primary : Theme.withAlpha(Theme.colors.primary, 0)
        Behavior on color { ColorAnimation { duration: Theme.slow; easing.type: Easing.OutCubic } }
        Rectangle {
            anchors.fill: parent
            radius: parent.radius
            color: root.selected ? Theme.colors.onPrimary : Theme.colors.onSurface
            opacity: tap.pressed ? 0.12 : hover.hovered ? 0.08 : 0
        }
    }

    Row {
        anchors.centerIn: parent
        AppIcon {
            id: glyph
            glyph: root.icon
            size: 24
            color: root.selected ? Theme.colors.onPrimary : Theme.colors.onSurfaceVariant
            anchors.verticalCenter: parent.verticalCenter
        }
        Item {
            id: labelPart
            objectName: "sectionLabelPart"
            readonly property real room: Math.max(0, root.width - 2 * root.inset - glyph.width)
            width: root.selected ? Math.min(8 + labelText.implicitWidth, room) : 0
            Behavior on width { NumberAnimation { duration: Theme.slow; easing.type: Easing.OutCubic } }
            height: 24
            clip: true
            anchors.verticalCenter: parent.verticalCenter
            AppText {
                id: labelText
                x: 8
                width: Math.max(0, labelPart.room - 8)
                anchors.verticalCenter: parent.verticalCenter
                text: root.label
                textStyle: Theme.text.labelLarge
                color: Theme.colors.onPrimary
                elide: Text.ElideRight
                maximumLineCount: 1
                Accessible.ignored: true
            }
        }
    }

    HoverHandler { id: hover; cursorShape: Qt.PointingHandCursor }
    TapHandler { id: tap; onTapped: root.tapped() }
    B.ToolTip.visible: hover.hovered
    B.ToolTip.text: label
    B.ToolTip.delay: 500
}

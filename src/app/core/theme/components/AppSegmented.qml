import QtQuick
import QtQuick.Templates as T
import Larkspen.Theme

// Single choice over a fixed, ordered set: segments is [{ value, label }].
// Choosing another segment emits changed(value); the selected one changes nothing and
// emits reselected(value), for an owner whose shown choice is not its own value.
Row {
    id: root
    property var segments: []
    property var selected
    signal changed(var value)
    signal reselected(var value)

    Repeater {
        model: root.segments
        T.AbstractButton {
            id: seg
            required property var modelData
            required property int index
            readonly property bool isSelected: modelData.value === root.selected
            readonly property bool first: index === 0
            readonly property bool last: index === root.segments.length - 1
            objectName: "segment-" + modelData.value
            // Above its neighbours while its ring shows.
            z: visualFocus ? 1 : 0
            implicitWidth: Math.max(64, labelText.implicitWidth + 32)
            implicitHeight: 40
            hoverEnabled: true
            containmentMask: TapAreaMask { target: seg }
            onClicked: isSelected ? root.reselected(modelData.value) : root.changed(modelData.value)

            background: Item {
                clip: true
                Rectangle {
                    // Round only the outer corners: draw wider and let the clip cut the inner side.
                    x: seg.first ? 0 : -20
                    width: parent.width + (seg.first ? 0 : 20) + (seg.last ? 0 : 20)
                    height: parent.height
                    radius: 20
                    color: seg.isSelected ? Theme.colors.primaryContainer : Theme.colors.surface
                    border.width: 1
                    border.color: Theme.colors.outline
                }
                Rectangle {
                    visible: !seg.first
                    width: 1
                    height: parent.height
                    color: Theme.colors.outline
                }
                Rectangle {
                    anchors.fill: parent
                    color: Theme.colors.onSurface
                    opacity: seg.hovered && !seg.isSelected ? 0.06 : 0
                }
            }
            FocusRing {
                shown: seg.visualFocus
                cornerRadius: seg.first || seg.last ? 20 : 0
            }
            contentItem: AppText {
                id: labelText
                text: seg.modelData.label
                textStyle: Theme.text.labelLarge
                weight: seg.isSelected ? 900 : -1
                color: seg.isSelected ? Theme.colors.onPrimaryContainer : Theme.colors.onSurfaceVariant
                horizontalAlignment: Text.AlignHCenter
            }
        }
    }
}

import QtQuick
import Larkspen.Theme

// The progress marker of a multi-step flow: numbered circles joined by lines over
// the current step's label, or (compact) a bar of equal segments.
Item {
    id: root
    property var labels: []
    property int current: 0
    property int segmentCount: labels.length
    property bool compact: false

    implicitWidth: compact ? 240 : numbered.implicitWidth
    implicitHeight: compact ? 4 : numbered.implicitHeight

    Row {
        objectName: "stepSegments"
        visible: root.compact
        width: root.width
        spacing: 4
        Repeater {
            model: root.compact ? root.segmentCount : 0
            Rectangle {
                required property int index
                objectName: "step-segment-" + index
                width: (root.width - (root.segmentCount - 1) * 4) / Math.max(1, root.segmentCount)
                height: 4
                radius: 2
                color: index < root.current ? Theme.colors.primary : Theme.colors.outlineVariant
                Behavior on color { ColorAnimation { duration: Theme.slow } }
            }
        }
    }

    Column {
        id: numbered
        visible: !root.compact
        anchors.horizontalCenter: parent.horizontalCenter
        spacing: 8
        Row {
            anchors.horizontalCenter: parent.horizontalCenter
            Repeater {
                model: root.compact ? 0 : root.labels.length
                Row {
                    id: step
                    required property int index
                    readonly property bool done: index < root.current
                    readonly property bool isCurrent: index === root.current
                    Rectangle {
                        objectName: "step-circle-" + step.index
                        width: 24
                        height: 24
                        radius: 12
                        border.width: 2
                        border.color: step.done || step.isCurrent ? Theme.colors.primary : Theme.colors.outlineVariant
                        color: step.done ? Theme.colors.primary : Theme.withAlpha(Theme.colors.primary, 0)
                        Behavior on color { ColorAnimation { duration: Theme.slow } }
                        Behavior on border.color { ColorAnimation { duration: Theme.slow } }
                        AppIcon {
                            objectName: "step-check-" + step.index
                            anchors.centerIn: parent
                            visible: step.done
                            glyph: "check"
                            size: 14
                            color: Theme.colors.onPrimary
                        }
                        AppText {
                            objectName: "step-number-" + step.index
                            anchors.centerIn: parent
                            visible: !step.done
                            text: String(step.index + 1)
                            textStyle: Theme.text.labelMedium
                            weight: 700
                            color: step.isCurrent ? Theme.colors.primary : Theme.colors.onSurfaceVariant
                        }
                    }
                    Rectangle {
                        objectName: "step-line-" + step.index
                        visible: step.index < root.labels.length - 1
                        width: 48
                        height: 2
                        anchors.verticalCenter: parent.verticalCenter
                        color: step.done ? Theme.colors.primary : Theme.colors.outlineVariant
                        Behavior on color { ColorAnimation { duration: Theme.slow } }
                    }
                }
            }
        }
        AppText {
            objectName: "step-label"
            anchors.horizontalCenter: parent.horizontalCenter
            text: root.current >= 0 && root.current < root.labels.length ? root.labels[root.current] : ""
            textStyle: Theme.text.bodyMedium
            weight: 700
        }
    }
}

import QtQuick
import QtQuick.Shapes
import Larkspen.Theme

// An indeterminate circular progress indicator.
Item {
    id: root
    property color color: Theme.colors.primary
    property real strokeWidth: 4
    property bool running: visible

    implicitWidth: 36
    implicitHeight: 36

    Shape {
        id: arc
        anchors.fill: parent
        ShapePath {
            strokeColor: root.color
            strokeWidth: root.strokeWidth
            fillColor: "transparent"
            capStyle: ShapePath.RoundCap
            PathAngleArc {
                centerX: arc.width / 2
                centerY: arc.height / 2
                radiusX: Math.max(0, arc.width / 2 - root.strokeWidth / 2)
                radiusY: radiusX
                startAngle: -90
                sweepAngle: 270
            }
        }
        RotationAnimator on rotation {
            from: 0
            to: 360
            duration: 1000
            loops: Animation.Infinite
            running: root.running
        }
    }
}

import QtQuick
import Larkspen.Theme

// Shimmering placeholders: shape "line" (width x 16), "tile" (full width x 80),
// "grid" (count square cells, 2 columns) or "row" (count 120 x 120 bars).
Item {
    id: root
    property string shape: "line"
    property real lineWidth: 120
    property int count: 4
    property bool animate: true
    // 0..1 within a 960 ms period.
    property real phase: 0

    NumberAnimation on phase {
        from: 0
        to: 1
        duration: 960
        loops: Animation.Infinite
        running: root.animate && root.visible
    }

    readonly property real cell: (width - 8) / 2
    implicitWidth: shape === "line" ? lineWidth : shape === "row" ? count * 128 - 8 : 240
    implicitHeight: shape === "line" ? 16 : shape === "tile" ? 80 : shape === "row" ? 120
                  : Math.ceil(count / 2) * cell + Math.max(0, Math.ceil(count / 2) - 1) * 8

    SkeletonBar {
        objectName: "skeletonBar"
        visible: root.shape === "line"
        width: root.lineWidth
        height: 16
        radius: 6
        phase: root.phase
    }
    SkeletonBar {
        visible: root.shape === "tile"
        width: root.width
        height: 80
        radius: 12
        phase: root.phase
    }
    Grid {
        visible: root.shape === "grid"
        columns: 2
        spacing: 8
        Repeater {
            model: root.shape === "grid" ? root.count : 0
            SkeletonBar {
                objectName: "skeletonCell"
                width: root.cell
                height: root.cell
                radius: 12
                phase: root.phase
            }
        }
    }
    Row {
        visible: root.shape === "row"
        spacing: 8
        clip: true
        width: root.width
        Repeater {
            model: root.shape === "row" ? root.count : 0
            SkeletonBar {
                width: 120
                height: 120
                radius: 10
                phase: root.phase
            }
        }
    }
}

import QtQuick
import Larkspen.Theme
import Larkspen.BugReport

// The small tab at the window's top edge: a tap opens the report sheet, a horizontal
// drag moves it along the edge.
Item {
    id: tab
    required property BugReportTheme theme
    signal tapped
    signal dragged(real dx)
    signal dragEnded

    width: theme.tabWidth
    height: theme.tabHeight

    Accessible.role: Accessible.Button
    Accessible.name: "Report a bug"
    Accessible.onPressAction: tab.tapped()

    // Lower corners rounded by 6, the upper ones square against the edge.
    Rectangle {
        anchors.fill: parent
        radius: tab.theme.controlRadius
        color: tab.theme.accentColor
        Rectangle {
            width: parent.width
            height: parent.radius
            color: parent.color
        }
    }

    AppIcon {
        anchors.centerIn: parent
        glyph: "keyboard_arrow_down"
        size: tab.theme.iconSize
        color: tab.theme.onAccentColor
    }

    TapHandler {
        onTapped: tab.tapped()
    }

    DragHandler {
        id: drag
        target: null
        yAxis.enabled: false
        property real lastX: 0
        onActiveChanged: {
            if (active) {
                lastX = centroid.scenePosition.x;
            } else {
                tab.dragEnded();
            }
        }
        onCentroidChanged: {
            if (!active)
                return;
            const x = centroid.scenePosition.x;
            const dx = x - lastX;
            lastX = x;
            if (dx !== 0)
                tab.dragged(dx);
        }
    }
}

import QtQuick
import Larkspen.Theme

// Taps over a whole tile or row. With `doubleTaps` a single tap is reported only
// once the double-click interval has passed without a second one (TapHandler alone
// reports it at once); long presses only with `longPresses` (a right click counts as
// one), and then a long press is not a tap as well (without them a slow click is a tap).
Item {
    id: root
    property bool doubleTaps: false
    property bool longPresses: false
    signal tapped()
    signal doubleTapped()
    signal longPressed()

    // The press under way was reported as a long press (Qt's TapHandler still
    // reports its release as a tap).
    property bool heldLong: false

    TapHandler {
        id: tap
        onPressedChanged: if (pressed) root.heldLong = false
        onTapped: {
            if (root.heldLong) {
                root.heldLong = false
            } else if (!root.doubleTaps) {
                root.tapped()
            } else if (tap.tapCount === 1) {
                single.start()
            }
        }
        onDoubleTapped: {
            single.stop()
            if (root.doubleTaps) root.doubleTapped()
        }
        onLongPressed: {
            if (!root.longPresses) return
            root.heldLong = true
            root.longPressed()
        }
    }

    // A mouse reaches the long press with its right button.
    TapHandler {
        objectName: "tileSecondaryTap"
        acceptedButtons: Qt.RightButton
        enabled: root.longPresses
        onTapped: root.longPressed()
    }

    KitTimer {
        id: single
        interval: Qt.styleHints.mouseDoubleClickInterval
        onTriggered: root.tapped()
    }
}

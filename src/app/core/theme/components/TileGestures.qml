import QtQuick
import Larkspen.Theme

// Taps over a whole tile or row. With `doubleTaps` a single tap is reported only
// once the double-click interval has passed without a second one (TapHandler alone
// reports it at once); long presses only with `longPresses`.
Item {
    id: root
    property bool doubleTaps: false
    property bool longPresses: false
    signal tapped()
    signal doubleTapped()
    signal longPressed()

    TapHandler {
        id: tap
        onTapped: {
            if (!root.doubleTaps) {
                root.tapped()
            } else if (tap.tapCount === 1) {
                single.start()
            }
        }
        onDoubleTapped: {
            single.stop()
            if (root.doubleTaps) root.doubleTapped()
        }
        onLongPressed: if (root.longPresses) root.longPressed()
    }

    KitTimer {
        id: single
        interval: Qt.styleHints.mouseDoubleClickInterval
        onTriggered: root.tapped()
    }
}

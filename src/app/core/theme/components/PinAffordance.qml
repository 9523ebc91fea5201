import QtQuick
import QtQuick.Templates as T
import Larkspen.Theme

// The pin mark laid over a tile, 4 px from its top and left edges; its tap is its
// own (in a 44 x 44 area) and never reaches the tile below.
T.AbstractButton {
    id: root
    objectName: "pin-affordance"
    signal pinTapped()
    x: 4
    y: 4
    implicitWidth: 20
    implicitHeight: 20
    padding: 0
    focusPolicy: Qt.NoFocus
    // The mark is 20 px; it answers taps in 44 x 44 like every kit button.
    containmentMask: TapAreaMask { target: root }
    onClicked: root.pinTapped()
    contentItem: ScrimIcon { icon: "push_pin_outlined"; tint: Theme.tokens.white }
    background: Item {}
}

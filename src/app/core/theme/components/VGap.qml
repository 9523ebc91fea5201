import QtQuick

// A fixed vertical gap: VGap { height: 16 }.
Item {
    width: 0
    height: 8
}

import QtQuick

// A fixed horizontal gap: HGap { width: 16 }.
Item {
    width: 8
    height: 0
}

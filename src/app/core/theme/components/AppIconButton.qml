import QtQuick

// Toolbar icons; `filled` gives the 40 x 40 tinted square.
AnimatedButton {
    property bool filled: false
    variant: filled ? "iconFilled" : "icon"
}

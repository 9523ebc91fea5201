import QtQuick

// Alternatives and cancellations; `leading` takes the icon's place when given.
AnimatedButton {
    variant: "outlined"
    busy: false
}

import QtQuick

// The main action of a screen or sheet.
AnimatedButton {
    variant: "filled"
}

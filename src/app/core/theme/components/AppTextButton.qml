import QtQuick

// Light inline actions: no box, no shadow, 16 px icon.
AnimatedButton {
    variant: "text"
}

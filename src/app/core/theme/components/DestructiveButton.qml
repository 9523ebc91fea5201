import QtQuick

// Deleting, resetting, leaving: the filled button in the error colours.
AnimatedButton {
    variant: "destructive"
}

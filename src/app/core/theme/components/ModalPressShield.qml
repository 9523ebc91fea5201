import QtQuick

// Put in a popup's background: takes every press on the popup. Qt 6.4 also hands a
// press that a handler inside took passively (a TapHandler) to the pointer handlers
// of the items under a modal popup, so a tap on a dialog's tile tapped the row
// behind it too. Anything inside may still take the point over (buttons, drags).
TapHandler {
    objectName: "modalPressShield"
    gesturePolicy: TapHandler.WithinBounds
    grabPermissions: PointerHandler.ApprovesTakeOverByAnything
}

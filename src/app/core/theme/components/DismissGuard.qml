import QtQml

// The dismiss guard of a modal: while `value` is true the user cannot close it.
QtObject {
    property bool value: false
}

import QtQuick

// The slot of a human-verification challenge. On the desktop it draws nothing and
// never calls back; a check is never required here.
Item {
    property var controller: null
    signal token(string token)
    signal expired()
    width: 0
    height: 0
    visible: false
}

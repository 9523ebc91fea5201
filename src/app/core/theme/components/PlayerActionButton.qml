import QtQuick
import Larkspen.Theme

// A compact icon button of the players: disabled without an action.
AnimatedButton {
    id: root
    property var onPressed: null
    variant: "icon"
    enabled: typeof onPressed === "function"
    onTapped: if (typeof onPressed === "function") onPressed()
}

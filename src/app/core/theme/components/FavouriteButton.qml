import QtQuick
import QtQuick.Templates as T
import Larkspen.Theme

// The heart of a media tile as a button: a 44 x 44 target whose tap is its own;
// Space or Enter toggles it once; the focus ring shows for keyboard focus only.
T.AbstractButton {
    id: root
    objectName: "media-tile-favourite"
    property bool favourite: false
    signal toggle()

    implicitWidth: 44
    implicitHeight: 44
    padding: 0
    focusPolicy: Qt.StrongFocus
    Accessible.role: Accessible.Button
    Accessible.name: favourite ? "Remove from favourites" : "Add to favourites"
    onClicked: root.toggle()
    // Space is the button's own key; Enter activates it too.
    Keys.onReturnPressed: event => {
        event.accepted = true
        root.toggle()
    }
    Keys.onEnterPressed: event => {
        event.accepted = true
        root.toggle()
    }

    background: Item {}
    contentItem: Item {
        ScrimIcon {
            id: heart
            anchors.centerIn: parent
            icon: root.favourite ? "favorite" : "favorite_border"
            tint: root.favourite ? Theme.colors.error : Theme.tokens.white
        }
        FocusRing {
            objectName: "media-tile-favourite-focus-ring"
            shown: root.visualFocus
            target: heart
            cornerRadius: heart.width / 2
        }
    }
}

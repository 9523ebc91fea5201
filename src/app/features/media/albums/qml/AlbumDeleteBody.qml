import QtQuick
import Larkspen.Theme

// The delete confirmation's text.
Item {
    id: body
    property var modal: null
    implicitWidth: 400
    implicitHeight: text.implicitHeight

    AppText {
        id: text
        objectName: "album-delete-text"
        width: parent.width
        wrapMode: Text.WordWrap
        text: "The photos and videos stay where they are \u2014 only the album is removed."
    }
}

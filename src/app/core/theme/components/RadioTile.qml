import QtQuick
import Larkspen.Theme

// One choice of a radio group: the radio mark and its title; a tap chooses it.
Item {
    id: tile
    property string title
    property bool selected: false
    signal chosen()
    implicitHeight: 40
    AppIcon {
        id: mark
        x: 4
        anchors.verticalCenter: parent.verticalCenter
        glyph: tile.selected ? "radio_button_checked" : "radio_button_unchecked"
        color: tile.selected ? Theme.colors.primary : Theme.colors.onSurfaceVariant
    }
    AppText {
        anchors.left: mark.right
        anchors.leftMargin: 12
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        text: tile.title
        elide: Text.ElideRight
        maximumLineCount: 1
    }
    TapHandler {
        onTapped: tile.chosen()
    }
}

import QtQuick
import Larkspen.Theme

// A card's heading: its icon and title.
Row {
    id: root
    property string icon
    property string title
    spacing: 12
    AppIcon { glyph: root.icon; color: Theme.colors.primary; anchors.verticalCenter: parent.verticalCenter }
    AppText {
        text: root.title
        textStyle: Theme.text.titleMedium
        anchors.verticalCenter: parent.verticalCenter
    }
}

import QtQuick
import Larkspen.Theme

// A colour sample: a 48 x 48 rounded box with its label under it.
Column {
    id: root
    property color swatch
    property string label
    spacing: 6
    width: 72

    Rectangle {
        anchors.horizontalCenter: parent.horizontalCenter
        width: 48
        height: 48
        radius: 10
        color: root.swatch
        border.width: 1
        border.color: Theme.colors.outlineVariant
    }
    AppText {
        width: parent.width
        text: root.label
        textStyle: Theme.text.labelSmall
        color: Theme.colors.onSurfaceVariant
        horizontalAlignment: Text.AlignHCenter
        elide: Text.ElideRight
    }
}

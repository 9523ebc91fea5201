import QtQuick
import Larkspen.Theme

// The caption strip along a media tile's bottom edge: white text over a scrim
// gradient; `rightInset` keeps it clear of the heart.
Item {
    id: root
    property string text
    property real rightInset: 8

    anchors.left: parent ? parent.left : undefined
    anchors.right: parent ? parent.right : undefined
    anchors.bottom: parent ? parent.bottom : undefined
    height: label.implicitHeight + 16

    Rectangle {
        anchors.fill: parent
        gradient: Gradient {
            GradientStop { position: 0; color: Theme.withAlpha(Theme.colors.scrim, 0) }
            GradientStop { position: 1; color: Theme.withAlpha(Theme.colors.scrim, 0.6) }
        }
    }
    AppText {
        id: label
        objectName: "mediaCaptionText"
        x: 8
        width: root.width - 8 - root.rightInset
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 6
        text: root.text
        textStyle: Theme.text.labelSmall
        color: Theme.tokens.white
        elide: Text.ElideRight
        maximumLineCount: 1
    }
}

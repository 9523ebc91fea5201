import QtQuick
import Larkspen.Theme

// An unbordered lifted panel with an optional title. Content is clipped to the area
// inside the inset, which the rounded corners never reach.
Item {
    id: root
    property real inset: 16
    property real radius: 12
    property string title
    default property alias content: holder.data

    implicitWidth: Math.max(holder.childrenRect.width, titleText.visible ? titleText.implicitWidth : 0) + 2 * inset
    implicitHeight: column.implicitHeight + 2 * inset

    ShadowBox {
        anchors.fill: parent
        radius: root.radius
        color: Theme.colors.surface
        shadows: Theme.shadows.card
    }

    Column {
        id: column
        x: root.inset
        y: root.inset
        width: Math.max(0, root.width - 2 * root.inset)
        spacing: 8
        AppText {
            id: titleText
            visible: root.title !== ""
            width: parent.width
            text: root.title
            textStyle: Theme.text.titleSmall
            weight: 900
            elide: Text.ElideRight
        }
        Item {
            id: holder
            width: parent.width
            height: childrenRect.height
            clip: true
        }
    }
}

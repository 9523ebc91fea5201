import QtQuick

// Centres its content and limits its width to maxWidth.
Item {
    id: root
    property real maxWidth: 960
    default property alias content: holder.data
    implicitHeight: holder.childrenRect.height
    Item {
        id: holder
        width: Math.min(root.width, root.maxWidth)
        height: root.height
        anchors.horizontalCenter: parent.horizontalCenter
    }
}

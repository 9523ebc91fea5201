import QtQuick

// Lists and strips below it can be dragged with the mouse on a desktop. Qt Quick's
// Flickable already drags with the mouse; this keeps the screens' structure.
Item {
    default property alias content: holder.data
    implicitWidth: holder.childrenRect.width
    implicitHeight: holder.childrenRect.height
    Item {
        id: holder
        anchors.fill: parent
    }
}

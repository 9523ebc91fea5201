import QtQuick
import Larkspen.Theme

// A horizontally scrolling row of collection tiles (120 high, 8 apart), draggable
// with the mouse; a row-shaped skeleton while loading; nothing at all when empty.
Item {
    id: root
    property list<Component> tiles
    property bool loading: false
    property real leftPadding: 0
    property real rightPadding: 0
    property real topPadding: 0
    property real bottomPadding: 0

    implicitWidth: parent ? parent.width : 0
    implicitHeight: loading || tiles.length > 0 ? 120 + topPadding + bottomPadding : 0
    width: implicitWidth
    height: implicitHeight

    Skeleton {
        objectName: "collectionRowSkeleton"
        visible: root.loading
        x: root.leftPadding
        y: root.topPadding
        width: root.width - root.leftPadding - root.rightPadding
        shape: "row"
        count: 4
    }

    MouseDragScroll {
        visible: !root.loading && root.tiles.length > 0
        anchors.fill: parent
        ListView {
            objectName: "collectionRowList"
            width: root.width
            height: root.height
            orientation: ListView.Horizontal
            spacing: 8
            leftMargin: root.leftPadding
            rightMargin: root.rightPadding
            topMargin: root.topPadding
            bottomMargin: root.bottomPadding
            boundsBehavior: Flickable.StopAtBounds
            clip: true
            model: root.loading ? 0 : root.tiles.length
            delegate: Loader {
                required property int index
                width: 120
                height: 120
                sourceComponent: root.tiles[index]
            }
        }
    }
}

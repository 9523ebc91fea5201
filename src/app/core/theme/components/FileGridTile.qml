import QtQuick
import Larkspen.Theme

// The tile of one file or folder in the grid: the grid preview over the name, in a
// rounded frame of 1 px outlineVariant, 2 px primary when selected (drawn over the
// content, so the tile never changes size). Single taps wait for the double-click
// interval, since double taps open. `pinnable` lays the pin affordance over the preview.
Item {
    id: root
    property var entry
    property bool selected: false
    property bool pinnable: false
    property var client: null
    property string cacheScope
    signal tapped()
    signal doubleTapped()
    signal pinTapped()

    implicitWidth: 160
    implicitHeight: 160

    Rectangle {
        anchors.fill: parent
        radius: 12
        color: Theme.colors.surface
    }

    TileGestures {
        anchors.fill: parent
        doubleTaps: true
        onTapped: root.tapped()
        onDoubleTapped: root.doubleTapped()
    }

    Column {
        anchors.fill: parent
        Item {
            id: previewArea
            objectName: "gridTilePreview"
            width: parent.width
            height: parent.height - nameText.height
            FileEntryPreview {
                id: preview
                anchors.fill: parent
                entry: root.entry
                variant: "grid"
                pictureRadius: 12
                pictureBottomRadius: 0
                client: root.client
                cacheScope: root.cacheScope
            }
            PinAffordance {
                visible: root.pinnable
                onPinTapped: root.pinTapped()
            }
        }
        AppText {
            id: nameText
            objectName: "gridTileName"
            width: parent.width
            padding: 8
            text: root.entry ? root.entry.name : ""
            textStyle: Theme.text.labelMedium
            horizontalAlignment: Text.AlignHCenter
            elide: Text.ElideRight
            maximumLineCount: 1
        }
    }

    Rectangle {
        objectName: "gridTileFrame"
        anchors.fill: parent
        radius: 12
        color: "transparent"
        border.width: root.selected ? 2 : 1
        border.color: root.selected ? Theme.colors.primary : Theme.colors.outlineVariant
    }
}

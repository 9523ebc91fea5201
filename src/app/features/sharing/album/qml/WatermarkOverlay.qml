import QtQuick
import Larkspen.Theme
import Larkspen.ShareAlbum

// The viewer and the time, tiled over a preview link's content: (C + 2) x (R + 2)
// tiles of 160 x 72 turned -22.5 degrees about the centre, clipped, taking no input.
// `header` is "viewer|unix-seconds" (WatermarkOverlay.fromHeader's value).
Item {
    id: root
    objectName: "share-watermark"
    default property alias child: holder.data
    property string header
    readonly property string label: ShareWatermark.label(header, root)
    readonly property int columns: ShareWatermark.columns(width)
    readonly property int rows: ShareWatermark.rows(height)

    Item {
        id: holder
        anchors.fill: parent
    }

    Item {
        objectName: "watermark-layer"
        anchors.fill: parent
        clip: true
        enabled: false

        Grid {
            id: tiles
            objectName: "watermark-tiles"
            columns: root.columns
            width: root.columns * 160
            height: root.rows * 72
            anchors.centerIn: parent
            rotation: -22.5
            transformOrigin: Item.Center

            Repeater {
                model: root.columns * root.rows
                Item {
                    required property int index
                    objectName: index === 0 ? "watermark-tile" : "watermark-tile-" + index
                    width: 160
                    height: 72
                    AppText {
                        anchors.centerIn: parent
                        width: parent.width
                        horizontalAlignment: Text.AlignHCenter
                        text: root.label
                        textStyle: Theme.text.labelSmall
                        color: Theme.withAlpha(Theme.colors.onSurface, 0.28)
                        elide: Text.ElideRight
                        Accessible.ignored: true
                        Accessible.name: ""
                    }
                }
            }
        }
    }
}

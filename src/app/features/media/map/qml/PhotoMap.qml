import QtQuick
import Larkspen.Theme
import Larkspen.Media.Map

// The map with one pin per point, set up once from the list; every gesture on.
Item {
    id: root
    objectName: "photo-map"

    property string tileBase
    // {id, latitude, longitude, video} in list order.
    property var points: []
    readonly property alias view: map

    signal pinTapped(string fileId)

    TileMapView {
        id: map
        objectName: "tile-map"
        anchors.fill: parent
        tileBase: root.tileBase
        markerLayer: markers
        markerViewport: markerViewport
    }

    // Drag with one pointer (mouse or finger) and fling: a second finger makes it a
    // pinch, so the map never pans under a pinch.
    DragHandler {
        id: drag
        objectName: "map-drag"
        target: null
        minimumPointCount: 1
        maximumPointCount: 1
        property vector2d last
        property vector2d speed
        property real lastMove: 0
        onActiveChanged: {
            if (active) {
                fling.stop();
                last = Qt.vector2d(0, 0);
                speed = Qt.vector2d(0, 0);
            } else if (Date.now() - lastMove < 100 && speed.length() > 300) {
                fling.vx = speed.x / 1000;
                fling.vy = speed.y / 1000;
                fling.start();
            }
        }
        onActiveTranslationChanged: {
            if (!active)
                return;
            map.panBy(activeTranslation.x - last.x, activeTranslation.y - last.y);
            last = activeTranslation;
            speed = centroid.velocity;
            lastMove = Date.now();
        }
    }
    WheelHandler {
        target: null
        onWheel: event => map.zoomAround(event.x, event.y, event.angleDelta.y / 120 * 0.5)
    }
    // Any press stops a fling; a double click or double tap zooms in around the point.
    TapHandler {
        objectName: "map-tap"
        onPressedChanged: if (pressed) fling.stop()
        onDoubleTapped: eventPoint => map.zoomAround(eventPoint.position.x, eventPoint.position.y, 1)
    }
    // Fling: the release speed (px per ms), slowing down.
    Timer {
        id: fling
        objectName: "map-fling"
        interval: 16
        repeat: true
        property real vx: 0
        property real vy: 0
        onTriggered: {
            vx *= 0.9;
            vy *= 0.9;
            map.panBy(vx * interval, vy * interval);
            if (Math.abs(vx) + Math.abs(vy) < 0.02)
                stop();
        }
    }
    // Pinch zoom and rotation (touch and touchpad) around the fingers. activeScale and
    // rotation count from the start of each pinch (scale would carry the last one's).
    PinchHandler {
        id: pinch
        objectName: "map-pinch"
        target: null
        property real lastScale: 1
        property real lastRotation: 0
        onActiveChanged: {
            lastScale = 1;
            lastRotation = 0;
        }
        onUpdated: {
            if (!active)
                return;
            const at = centroid.position;
            if (activeScale > 0 && activeScale !== lastScale) {
                map.zoomAround(at.x, at.y, Math.log2(activeScale / lastScale));
                lastScale = activeScale;
            }
            if (rotation !== lastRotation) {
                map.rotateAround(at.x, at.y, rotation - lastRotation);
                lastRotation = rotation;
            }
        }
    }

    // The pins, placed by the map: a pan moves this layer (or its viewport) only, a zoom or a turn moves
    // each pin to its point, upright at 40 px, with no binding of its own. They are drawn
    // into one texture, which a pan moves without drawing them again.
    Item {
        id: markerViewport
        objectName: "map-marker-viewport"
        layer.enabled: true
        Item {
            id: markers
            objectName: "map-markers"
            Repeater {
                model: root.points
                delegate: Item {
                    required property var modelData
                    objectName: "geo-marker-" + modelData.id
                    readonly property real latitude: modelData.latitude
                    readonly property real longitude: modelData.longitude
                    width: 40
                    height: 40
                    AppIcon {
                        anchors.centerIn: parent
                        glyph: "location_on"
                        size: 32
                        color: Theme.colors.primary
                    }
                    MouseArea {
                        anchors.fill: parent
                        onClicked: root.pinTapped(parent.modelData.id)
                    }
                }
                onItemAdded: (index, item) => map.placeMarker(item)
            }
        }
    }

    // The first view once the view has a size; never again on this page.
    property bool shown: false
    Component.onCompleted: showFirst()
    onWidthChanged: if (!shown) showFirst()
    onHeightChanged: if (!shown) showFirst()
    function showFirst() {
        if (width > 0 && height > 0) {
            map.showPoints(root.points);
            shown = true;
        }
    }
}

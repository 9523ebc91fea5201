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
    }

    // Drag with fling, wheel zoom at the cursor, double-click zoom.
    MouseArea {
        id: pointer
        objectName: "map-pointer"
        anchors.fill: parent
        acceptedButtons: Qt.LeftButton
        property point last
        property real vx: 0
        property real vy: 0
        property real lastTime: 0
        onPressed: mouse => {
            fling.stop();
            last = Qt.point(mouse.x, mouse.y);
            vx = 0;
            vy = 0;
            lastTime = Date.now();
        }
        onPositionChanged: mouse => {
            const dx = mouse.x - last.x, dy = mouse.y - last.y;
            const now = Date.now();
            const dt = Math.max(1, now - lastTime);
            vx = dx / dt;
            vy = dy / dt;
            lastTime = now;
            last = Qt.point(mouse.x, mouse.y);
            map.panBy(dx, dy);
        }
        onReleased: {
            if (Date.now() - lastTime < 50 && Math.abs(vx) + Math.abs(vy) > 0.3)
                fling.start();
        }
        onDoubleClicked: mouse => map.zoomAround(mouse.x, mouse.y, 1)
        onWheel: wheel => map.zoomAround(wheel.x, wheel.y, wheel.angleDelta.y / 120 * 0.5)
    }
    // Fling: the release speed, slowing down.
    Timer {
        id: fling
        interval: 16
        repeat: true
        onTriggered: {
            pointer.vx *= 0.9;
            pointer.vy *= 0.9;
            map.panBy(pointer.vx * interval, pointer.vy * interval);
            if (Math.abs(pointer.vx) + Math.abs(pointer.vy) < 0.02)
                stop();
        }
    }
    // Pinch zoom and rotation (touch and touchpad).
    PinchHandler {
        id: pinch
        target: null
        property real lastScale: 1
        property real lastRotation: 0
        onActiveChanged: {
            lastScale = 1;
            lastRotation = 0;
        }
        onScaleChanged: {
            if (!active || scale <= 0)
                return;
            map.zoomAround(centroid.position.x, centroid.position.y, Math.log2(scale / lastScale));
            lastScale = scale;
        }
        onRotationChanged: {
            if (!active)
                return;
            map.rotateAround(centroid.position.x, centroid.position.y, rotation - lastRotation);
            lastRotation = rotation;
        }
    }
    // Double-tap zoom on touch screens.
    TapHandler {
        acceptedDevices: PointerDevice.TouchScreen
        onDoubleTapped: eventPoint => map.zoomAround(eventPoint.position.x, eventPoint.position.y, 1)
    }

    Item {
        id: markers
        objectName: "map-markers"
        anchors.fill: parent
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
            onItemAdded: map.relayoutMarkers()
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

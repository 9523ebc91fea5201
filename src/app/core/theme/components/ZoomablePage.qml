import QtQuick
import Larkspen.Theme

// One page of a MediaPager that zooms: pinch, track-pad and wheel zoom, a double tap
// doubles around the tapped point (and again returns to 1x), panning while zoomed.
// A gesture that ends at 1.01x or less snaps back to the identity. It reports every
// change of its transform through zoomChanged(zoomed) (zoomed: largest scale above
// 1.01), and unzoomed when it goes.
Item {
    id: page
    property Component content: null
    property int pageIndex: -1
    // The transform: a point p of the content is drawn at zoomScale * p + (tx, ty).
    property real zoomScale: 1
    property real tx: 0
    property real ty: 0
    readonly property bool zoomed: zoomScale > 1.01
    readonly property bool identity: zoomScale === 1 && tx === 0 && ty === 0
    // Two fingers are zooming: the pager holds still meanwhile.
    readonly property bool pinching: pinch.active
    // The viewer's own limits.
    readonly property real minScale: 0.8
    readonly property real maxScale: 2.5
    signal zoomChanged(bool zoomed)

    clip: true

    function setTransform(s, x, y) {
        if (s === zoomScale && x === tx && y === ty) return
        zoomScale = s
        tx = x
        ty = y
        zoomChanged(zoomed)
    }
    function reset() { setTransform(1, 0, 0) }
    // The double tap: back to 1x from a zoom, else 2x keeping the tapped point in place.
    function toggleZoom(point) {
        if (zoomed) reset()
        else setTransform(2, -point.x, -point.y)
    }
    // The end of a pinch or pan that left the page unzoomed but moved.
    function snapToOneX() {
        if (!zoomed && !identity) reset()
    }
    // Scales by factor around a point of the page, within the limits.
    function zoomAround(factor, point) {
        const s = Math.max(minScale, Math.min(maxScale, zoomScale * factor))
        const cx = (point.x - tx) / zoomScale
        const cy = (point.y - ty) / zoomScale
        setTransform(s, point.x - s * cx, point.y - s * cy)
    }

    Item {
        id: holder
        objectName: "zoomableContent"
        width: page.width
        height: page.height
        transform: [
            Scale { xScale: page.zoomScale; yScale: page.zoomScale },
            Translate { x: page.tx; y: page.ty }
        ]
        Loader {
            id: loader
            anchors.fill: parent
            sourceComponent: page.content
            onLoaded: if (item.pageIndex !== undefined) item.pageIndex = Qt.binding(() => page.pageIndex)
        }
    }

    TapHandler {
        id: taps
        property point downAt
        onPressedChanged: if (pressed) downAt = point.pressPosition
        onDoubleTapped: page.toggleZoom(taps.downAt)
    }

    PinchHandler {
        id: pinch
        target: null
        // Two fingers on a page zoom it; the pager must not take them over for a swipe.
        grabPermissions: PointerHandler.CanTakeOverFromAnything
        property real startScale: 1
        property point startCentroid
        property real contentX: 0
        property real contentY: 0
        onActiveChanged: {
            if (active) {
                startScale = page.zoomScale
                startCentroid = centroid.position
                contentX = (centroid.position.x - page.tx) / page.zoomScale
                contentY = (centroid.position.y - page.ty) / page.zoomScale
            } else {
                page.snapToOneX()
            }
        }
        onActiveScaleChanged: {
            if (!active) return
            const s = Math.max(page.minScale, Math.min(page.maxScale, startScale * activeScale))
            const c = centroid.position
            page.setTransform(s, c.x - s * contentX, c.y - s * contentY)
        }
    }

    DragHandler {
        id: pan
        target: null
        enabled: page.zoomed
        property real startX: 0
        property real startY: 0
        onActiveChanged: {
            if (active) {
                startX = page.tx
                startY = page.ty
            } else {
                page.snapToOneX()
            }
        }
        onTranslationChanged: if (active) page.setTransform(page.zoomScale, startX + translation.x, startY + translation.y)
    }

    WheelHandler {
        target: null
        // A wheel step out is a whole gesture: one that leaves the page at 1.01x or
        // less snaps back as a pinch does (steps in never do, however fine they are).
        onWheel: event => {
            const before = page.zoomScale
            // Qt 6.4's wheel event has x and y (in the page), no position.
            page.zoomAround(Math.pow(1.0015, event.angleDelta.y), Qt.point(event.x, event.y))
            if (page.zoomScale < before) page.snapToOneX()
        }
    }

    Component.onDestruction: page.zoomChanged(false)
}

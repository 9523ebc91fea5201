import QtQuick
import Larkspen.Theme

// Viewers page through photos with it: one page per width, each zoomable (unless
// zoomableAt(index) says no), and paging locked while the page on screen is zoomed.
// `delegate` builds a page (a root property pageIndex, when it has one, gets the
// index); keyOf(index) names a page across rebuilds.
Item {
    id: root
    property int itemCount: 0
    property int initialIndex: 0
    property Component delegate: null
    property var zoomableAt: null
    property var keyOf: index => index
    readonly property int current: view.currentIndex < 0 ? initialIndex : view.currentIndex
    // Keys of the zoomed pages (as text).
    property var zoomedKeys: ({})
    // Follows zoomedKeys at the end of the frame in which they changed.
    property bool pagingLocked: false
    property bool started: false
    // A page is being pinched: a swipe must not take its fingers over.
    property bool pinching: false
    readonly property alias view: view
    signal pageChanged(int index)

    function lockedNow() {
        if (itemCount <= 0) return false
        const index = Math.max(0, Math.min(itemCount - 1, current))
        return zoomedKeys[String(keyOf(index))] === true
    }
    function setZoomed(key, zoomed) {
        const k = String(key)
        if ((zoomedKeys[k] === true) === zoomed) return
        const next = Object.assign({}, zoomedKeys)
        if (zoomed) next[k] = true
        else delete next[k]
        zoomedKeys = next
        KitServices.atEndOfFrame(root, () => root.pagingLocked = root.lockedNow())
    }
    onCurrentChanged: pagingLocked = lockedNow()
    onItemCountChanged: pagingLocked = lockedNow()

    ListView {
        id: view
        objectName: "mediaPagerView"
        anchors.fill: parent
        orientation: ListView.Horizontal
        snapMode: ListView.SnapOneItem
        highlightRangeMode: ListView.StrictlyEnforceRange
        boundsBehavior: Flickable.StopAtBounds
        highlightMoveDuration: 200
        cacheBuffer: Math.max(0, width)
        interactive: !root.pagingLocked && !root.pinching
        clip: true
        model: root.itemCount
        currentIndex: -1
        onCurrentIndexChanged: if (root.started && currentIndex >= 0) root.pageChanged(currentIndex)
        Component.onCompleted: {
            if (root.itemCount > 0) {
                currentIndex = Math.max(0, Math.min(root.itemCount - 1, root.initialIndex))
                positionViewAtIndex(currentIndex, ListView.Beginning)
            }
            root.started = true
        }

        delegate: Item {
            id: slot
            required property int index
            readonly property var pageKey: root.keyOf(index)
            readonly property bool zoomable: typeof root.zoomableAt !== "function" || root.zoomableAt(index) === true
            objectName: "media-page-" + String(pageKey)
            width: view.width
            height: view.height

            Loader {
                anchors.fill: parent
                active: slot.zoomable
                sourceComponent: Component {
                    ZoomablePage {
                        objectName: "zoomablePage"
                        content: root.delegate
                        pageIndex: slot.index
                        onZoomChanged: zoomed => root.setZoomed(slot.pageKey, zoomed)
                        onPinchingChanged: root.pinching = pinching
                    }
                }
            }
            Loader {
                anchors.fill: parent
                active: !slot.zoomable
                sourceComponent: root.delegate
                onLoaded: if (item.pageIndex !== undefined) item.pageIndex = Qt.binding(() => slot.index)
            }
        }
    }
}

import QtQuick
import Larkspen.Theme

// An open PDF document as a vertical list of pages with a page indicator. `pages` is
// the document's PdfPagesModel; the view reports its size, pixel ratio and scrolling.
Item {
    id: root
    property var pages: null
    // The pages are there to show (not loading, not one of the empty states).
    readonly property bool showing: !!pages && pages.pageCount > 0 && !pages.loading && !pages.firstSizeFailed
    // The ratio of the screen the window is on: moving it elsewhere renders again.
    readonly property real pixelRatio: Screen.devicePixelRatio > 0 ? Screen.devicePixelRatio : 1

    function report() {
        if (root.pages && width > 0 && height > 0)
            root.pages.setViewport(width, height, pixelRatio)
    }
    onWidthChanged: report()
    onHeightChanged: report()
    onPixelRatioChanged: report()
    Component.onCompleted: {
        if (root.pages) root.pages.attachView(root)
        report()
    }
    onPagesChanged: {
        if (root.pages) root.pages.attachView(root)
        report()
    }

    EmptyState {
        objectName: "pdfNoPages"
        anchors.fill: parent
        visible: !!root.pages && root.pages.pageCount === 0
        icon: "warning_rounded"
        title: "This PDF has no pages"
        message: "There is nothing in it to show."
    }
    EmptyState {
        objectName: "pdfNotShown"
        anchors.fill: parent
        visible: !!root.pages && root.pages.pageCount > 0 && root.pages.firstSizeFailed
        icon: "warning_rounded"
        title: "This PDF could not be shown"
        message: "It may be damaged. You can go back and save it instead."
    }
    AppLoadingIndicator {
        objectName: "pdfLoading"
        anchors.centerIn: parent
        visible: !!root.pages && root.pages.loading
    }
    // The pan-and-zoom container: the gesture scales the list as it goes; the pages
    // render at the new zoom (in halves) only when it ends.
    Item {
        id: zoomer
        objectName: "pdfZoomer"
        anchors.fill: parent
        visible: root.showing
        clip: true
        PinchHandler {
            id: pinch
            objectName: "pdfPinch"
            target: list
            minimumScale: 0.8
            maximumScale: 2.5
            onActiveChanged: if (!active && root.pages) root.pages.zoomEnded(list.scale)
        }
        ListView {
            id: list
            objectName: "pdfPages"
            width: zoomer.width
            height: zoomer.height
            // A Flickable takes a two-finger gesture away from the pinch below it.
            interactive: !pinch.active
            visible: root.showing
            model: root.showing ? root.pages.pageCount : 0
            cacheBuffer: Math.max(0, height)
            clip: true
            onContentYChanged: if (root.pages) root.pages.scrolled(contentY - originY)
            delegate: Item {
                id: page
                required property int index
                // Re-read on every change of the model: slots come and go with the window.
                readonly property var slot: root.pages && root.pages.revision >= 0 ? root.pages.slotAt(index) : null
                width: ListView.view.width
                height: root.pages.itemExtent
                PdfPageFrame {
                    objectName: "pdfPage" + page.index
                    x: 16
                    width: root.pages.slotWidth
                    aspectRatio: page.slot ? page.slot.aspect : root.pages.slotWidth / root.pages.slotHeight
                    image: page.slot && page.slot.hasImage ? page.slot.image : null
                    failed: !!page.slot && page.slot.failed
                    onRetry: function () { if (page.slot) page.slot.retry() }
                }
            }
        }
    }
    PageCounterPill {
        objectName: "pdfPageCounter"
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 16
        visible: root.showing
        enabled: false
        page: root.pages ? root.pages.shownPage : 1
        pageCount: root.pages ? root.pages.pageCount : 1
        shown: !!root.pages && root.pages.indicatorVisible
    }
}

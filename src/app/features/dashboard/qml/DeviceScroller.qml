import QtQuick
import Larkspen
import Larkspen.Theme
import Larkspen.Dashboard

// The narrow layout's pager of device cards: a lone live NAS fills the width; more
// NAS scroll sideways, 318 px cards with 8 px gaps, and settle on the nearest card
// at the end of each movement, which selects its NAS.
Item {
    id: root
    property var nasList: []
    property var details: ({})
    property string selectedNasId
    property string transport
    property string link
    property string activeDeviceId
    property var selectNas: null
    property var openNas: null
    property var reconnect: null
    property var removeNas: null
    property int currentPage: 0

    readonly property int count: nasList ? nasList.length : 0
    readonly property real pageWidth: DashboardCards.scrollerPage()
    readonly property bool lone: count === 1 && !isTombstoned(nasList[0])
    readonly property real maxOffset: Math.max(0, list.contentWidth - list.width)

    function isTombstoned(summary) {
        return !!summary && summary.tombstoneKind !== undefined && summary.tombstoneKind !== null
    }
    function indexOf(id) {
        for (let i = 0; i < count; ++i)
            if (nasList[i].id === id) return i
        return 0
    }
    function animateTo(target) {
        slide.stop()
        slide.from = list.contentX
        slide.to = Math.max(0, Math.min(target, maxOffset))
        slide.start()
    }
    // The end of a movement: the nearest page, its NAS selected.
    function settle() {
        if (count === 0) return
        const snap = DashboardCards.scrollerSnap(list.contentX, count, maxOffset)
        if (snap.animate) {
            KitServices.atEndOfFrame(root, function () {
                if (root.visible && list.visible) root.animateTo(snap.target)
            })
        }
        if (snap.page !== currentPage) currentPage = snap.page
        const id = nasList[snap.page].id
        if (id !== selectedNasId && selectNas) selectNas(id)
    }

    onSelectedNasIdChanged: {
        if (count === 0) return
        const page = indexOf(selectedNasId)
        if (page === currentPage) return
        currentPage = page
        // Before the first layout, place() puts the row on the page.
        if (placed && list.visible) animateTo(page * pageWidth)
    }
    // On creation the row starts on the selected NAS's page, once its cards are laid out.
    property bool placed: false
    function place() {
        if (placed || count === 0 || list.width <= 0 || list.contentWidth < count * pageWidth) return
        placed = true
        // Layout can come before Component.onCompleted: take the page here.
        currentPage = indexOf(selectedNasId)
        // maxOffset may not have caught up with the new content width yet.
        list.contentX = Math.min(currentPage * pageWidth, Math.max(0, list.contentWidth - list.width))
        // The first layout may still move the row back to its start.
        KitServices.atEndOfFrame(root, function () {
            if (!list.moving && !slide.running) list.contentX = Math.min(root.currentPage * root.pageWidth, root.maxOffset)
        })
    }
    Component.onCompleted: {
        currentPage = indexOf(selectedNasId)
        place()
    }

    implicitWidth: 360
    implicitHeight: count === 0 ? 0 : column.implicitHeight
    visible: count > 0

    NumberAnimation {
        id: slide
        target: list
        property: "contentX"
        duration: 200
        easing.type: Easing.OutCubic
    }

    Column {
        id: column
        width: root.width
        spacing: 12

        Loader {
            objectName: "device-scroller-lone"
            active: root.lone
            visible: active
            width: parent.width
            sourceComponent: Component {
                Item {
                    width: column.width
                    height: loneCard.implicitHeight
                    ScrollerDeviceCard {
                        id: loneCard
                        width: parent.width
                        lone: true
                        summary: root.nasList[0]
                        scroller: root
                    }
                }
            }
        }

        Flickable {
            id: list
            objectName: "device-scroller-list"
            visible: !root.lone && root.count > 0
            width: parent.width
            height: visible ? cards.height : 0
            contentWidth: cards.width
            contentHeight: cards.height
            flickableDirection: Flickable.HorizontalFlick
            boundsBehavior: Flickable.StopAtBounds
            onMovementEnded: root.settle()
            onContentWidthChanged: root.place()
            onWidthChanged: root.place()

            Row {
                id: cards
                Repeater {
                    model: list.visible ? root.count : 0
                    Item {
                        required property int index
                        readonly property var summary: root.nasList[index]
                        width: root.pageWidth
                        height: cardLoader.height
                        Loader {
                            id: cardLoader
                            sourceComponent: root.isTombstoned(parent.summary) ? tombstoneCard : liveCard
                            readonly property var summary: parent.summary
                        }
                    }
                }
            }
        }

        PageDots {
            objectName: "device-scroller-dots"
            x: (column.width - width) / 2
            count: root.count
            current: root.currentPage
        }
    }

    Component {
        id: liveCard
        ScrollerDeviceCard {
            summary: parent ? parent.summary : ({})
            scroller: root
        }
    }
    Component {
        id: tombstoneCard
        TombstoneMobileCard {
            summary: parent ? parent.summary : ({})
            removeNas: root.removeNas
        }
    }
}

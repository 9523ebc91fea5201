import QtQuick
import Larkspen.Theme
import Larkspen.Media.Gallery

// A dated grid as one lazy list of tile rows: rows are made only while on screen, so
// a timeline of any length scrolls. Each row carries its day's label as its section;
// with `pinned` the current day's header stays at the top while its tiles scroll
// under it. Paging asks for more once the offset reaches the end minus 240; the
// offset is kept under `scrollKey` for the run and restored once rows exist.
ListView {
    id: list
    objectName: "media-date-grid"
    property var rows: null
    property bool hasMore: false
    property string scrollKey
    property bool pinned: true
    property real endInset: 16
    property Component tile: null
    readonly property bool desktop: Kit.isDesktop(Window.width)
    readonly property int columns: desktop ? 6 : 4
    readonly property real gap: desktop ? 10 : 8
    readonly property real cell: Math.max(1, Math.floor((width - (columns - 1) * gap) / columns))
    property bool restored: false
    signal loadMore()

    model: rows
    clip: true
    cacheBuffer: 0
    reuseItems: false
    boundsBehavior: Flickable.DragOverBounds

    Binding {
        target: list.rows
        property: "columns"
        value: list.columns
        when: list.rows !== null
    }

    section.property: "label"
    section.criteria: ViewSection.FullString
    section.labelPositioning: list.pinned ? (ViewSection.InlineLabels | ViewSection.CurrentLabelAtStart)
                                          : ViewSection.InlineLabels
    // The day comes from the view's "section" context property: Qt 6.4 reuses header
    // items and updates only that, so a required property kept an earlier day's label.
    section.delegate: Rectangle {
        objectName: "media-date-header"
        readonly property string day: section
        width: ListView.view.width
        height: 40
        color: Theme.colors.surface
        MediaDateHeader {
            anchors.left: parent.left
            anchors.verticalCenter: parent.verticalCenter
            label: parent.day
        }
    }

    delegate: Item {
        id: rowItem
        required property var tiles
        required property int index
        width: ListView.view.width
        height: list.cell + list.gap
        Row {
            spacing: list.gap
            Repeater {
                model: rowItem.tiles
                delegate: Loader {
                    required property var modelData
                    width: list.cell
                    height: list.cell
                    sourceComponent: list.tile
                    onLoaded: item.tileData = Qt.binding(() => modelData)
                }
            }
        }
    }

    footer: Item {
        width: ListView.view ? ListView.view.width : 0
        height: list.endInset
    }

    function offset() { return contentY - originY }
    function maxOffset() { return Math.max(0, contentHeight - height) }
    function checkPaging() {
        if (hasMore && count > 0 && offset() >= maxOffset() - 240) loadMore()
    }
    function restore() {
        if (restored || count === 0 || scrollKey === "") return
        restored = true
        const saved = ScrollMemory.read(scrollKey)
        if (saved > 0) contentY = originY + Math.min(saved, maxOffset())
    }

    // The offset before the last move: a header that grows (the folder row landing)
    // keeps a list that was at the top at the top.
    property real lastOffset: 0
    onOriginYChanged: if (lastOffset <= 0) contentY = originY
    onContentYChanged: {
        lastOffset = offset()
        if (restored && scrollKey !== "") ScrollMemory.write(scrollKey, offset())
        checkPaging()
    }
    onCountChanged: restore()
    Component.onCompleted: restore()
}

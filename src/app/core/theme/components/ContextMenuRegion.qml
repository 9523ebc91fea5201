import QtQuick
import QtQuick.Templates as T
import Larkspen.Theme

// Gives its content a desktop context menu: a secondary-button press (and, with
// `longPress`, a long press) opens the menu of `items` with its corner at the
// pointer; the chosen entry's `selected` runs once the menu has closed.
Item {
    id: root
    property list<ContextMenuItem> items
    property bool longPress: false
    default property alias content: holder.data
    readonly property bool menuOpen: menu.opened
    readonly property alias menu: menu

    implicitWidth: holder.childrenRect.width
    implicitHeight: holder.childrenRect.height

    Item {
        id: holder
        anchors.fill: parent
    }

    TapHandler {
        acceptedButtons: Qt.RightButton
        onPressedChanged: if (pressed) root.openAt(point.scenePosition)
    }
    TapHandler {
        enabled: root.longPress
        acceptedButtons: Qt.LeftButton
        onLongPressed: root.openAt(point.scenePosition)
    }

    // The menu's top-left corner at a point of the window (kept inside the window).
    function openAt(scenePoint) {
        const overlay = T.Overlay.overlay
        if (!overlay) return
        const p = overlay.mapFromItem(null, scenePoint.x, scenePoint.y)
        menu.parent = overlay
        menu.x = p.x
        menu.y = p.y
        menu.chosen = null
        menu.open()
    }

    T.Menu {
        id: menu
        objectName: "contextMenu"
        property ContextMenuItem chosen: null
        margins: 8
        padding: 0
        topPadding: 8
        bottomPadding: 8
        implicitWidth: Math.max(200, contentItem.implicitWidth)
        implicitHeight: contentItem.implicitHeight + topPadding + bottomPadding
        onClosed: {
            const entry = chosen
            chosen = null
            if (entry) entry.selected()
        }
        background: ShadowBox {
            radius: 8
            color: Theme.colors.surface
            shadows: Theme.shadows.overlay
            ModalPressShield {}
        }
        contentItem: ListView {
            implicitHeight: contentHeight
            implicitWidth: 200
            model: menu.contentModel
            interactive: false
            clip: true
        }
    }

    Instantiator {
        model: root.items
        delegate: T.MenuItem {
            id: entry
            required property var modelData
            required property int index
            readonly property color tint: modelData.destructive ? Theme.colors.error : Theme.colors.onSurface
            objectName: "context-menu-item-" + index
            implicitWidth: Math.max(200, row.implicitWidth + 24)
            implicitHeight: 48
            hoverEnabled: true
            text: modelData.label
            onTriggered: menu.chosen = modelData
            background: Rectangle {
                color: Theme.colors.onSurface
                opacity: entry.highlighted || entry.hovered ? 0.06 : 0
            }
            contentItem: Item {
                Row {
                    id: row
                    x: 12
                    width: parent.width - 24
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 12
                    AppIcon {
                        objectName: "contextMenuIcon"
                        glyph: entry.modelData.icon
                        size: 24
                        color: entry.modelData.destructive ? Theme.colors.error : Theme.colors.onSurfaceVariant
                        anchors.verticalCenter: parent.verticalCenter
                    }
                    AppText {
                        objectName: "contextMenuLabel"
                        width: parent.width - 36
                        text: entry.modelData.label
                        textStyle: Theme.text.bodyMedium
                        color: entry.tint
                        elide: Text.ElideRight
                        maximumLineCount: 1
                        anchors.verticalCenter: parent.verticalCenter
                    }
                }
            }
        }
        onObjectAdded: (index, object) => menu.insertItem(index, object)
        onObjectRemoved: (index, object) => menu.removeItem(object)
    }
}

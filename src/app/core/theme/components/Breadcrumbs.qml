import QtQuick
import QtQuick.Templates as T
import Larkspen.Theme

// The path from a drive's root to the current folder: crumbs of { id, label,
// locked }, root first. Over 3 crumbs only the last 2 are drawn and the earlier ones
// wait, in path order, behind the "more" button. Every crumb (the current one too)
// and every menu entry reports its id through `tapped`.
Item {
    id: root
    property var crumbs: []
    signal tapped(string id)

    readonly property bool collapsed: crumbs.length > 3
    readonly property var drawn: collapsed ? crumbs.slice(crumbs.length - 2) : crumbs
    readonly property var hidden: collapsed ? crumbs.slice(0, crumbs.length - 2) : []

    implicitWidth: row.implicitWidth
    implicitHeight: Math.max(32, row.implicitHeight)

    Row {
        id: row
        anchors.verticalCenter: parent.verticalCenter
        spacing: 4

        AppIconButton {
            id: more
            objectName: "crumbs-overflow"
            visible: root.collapsed
            icon: "more_horiz"
            tooltip: "Show path"
            anchors.verticalCenter: parent.verticalCenter
            onTapped: overflow.popup(more, 0, more.height)
        }
        AppIcon {
            objectName: "crumb-separator"
            visible: root.collapsed
            glyph: "chevron_right"
            size: 16
            anchors.verticalCenter: parent.verticalCenter
        }

        Repeater {
            model: root.drawn
            Row {
                id: slot
                required property var modelData
                required property int index
                readonly property bool last: index === root.drawn.length - 1
                spacing: 4
                anchors.verticalCenter: parent ? parent.verticalCenter : undefined

                AppIcon {
                    objectName: "crumb-separator"
                    visible: slot.index > 0
                    glyph: "chevron_right"
                    size: 16
                    anchors.verticalCenter: parent.verticalCenter
                }
                Item {
                    id: crumb
                    objectName: "crumb-" + slot.modelData.id
                    implicitWidth: crumbRow.implicitWidth + 24
                    implicitHeight: 32
                    width: implicitWidth
                    height: implicitHeight
                    anchors.verticalCenter: parent.verticalCenter

                    Rectangle {
                        anchors.fill: parent
                        radius: slot.last ? height / 2 : 8
                        color: slot.last ? Theme.colors.surface : Theme.withAlpha(Theme.colors.onSurface, hover.hovered ? 0.06 : 0)
                        border.width: slot.last ? 1 : 0
                        border.color: Theme.colors.outlineVariant
                    }
                    Row {
                        id: crumbRow
                        anchors.centerIn: parent
                        spacing: 4
                        AppIcon {
                            visible: slot.modelData.locked === true
                            glyph: "lock_outlined"
                            size: 16
                            anchors.verticalCenter: parent.verticalCenter
                        }
                        AppText {
                            text: slot.modelData.label
                            textStyle: Theme.text.bodyLarge
                            font: {
                                const f = Theme.fontOf(Theme.text.bodyLarge, 700)
                                f.pixelSize = 12.5
                                return f
                            }
                            color: slot.last ? Theme.colors.onSurface : Theme.colors.onSurfaceVariant
                            anchors.verticalCenter: parent.verticalCenter
                        }
                    }
                    HoverHandler { id: hover; cursorShape: Qt.PointingHandCursor }
                    TapHandler { onTapped: root.tapped(slot.modelData.id) }
                }
            }
        }
    }

    T.Menu {
        id: overflow
        objectName: "crumbsMenu"
        margins: 8
        padding: 0
        topPadding: 8
        bottomPadding: 8
        implicitWidth: Math.max(200, contentItem.implicitWidth)
        implicitHeight: contentItem.implicitHeight + topPadding + bottomPadding
        background: ShadowBox {
            radius: 8
            color: Theme.colors.surface
            shadows: Theme.shadows.overlay
        }
        contentItem: ListView {
            implicitHeight: contentHeight
            implicitWidth: 200
            model: overflow.contentModel
            interactive: false
            clip: true
        }
    }

    Instantiator {
        model: root.hidden
        delegate: T.MenuItem {
            id: entry
            required property var modelData
            objectName: "crumb-menu-" + modelData.id
            implicitWidth: Math.max(200, entryRow.implicitWidth + 24)
            implicitHeight: 48
            hoverEnabled: true
            text: modelData.label
            onTriggered: root.tapped(modelData.id)
            background: Rectangle {
                color: Theme.colors.onSurface
                opacity: entry.highlighted || entry.hovered ? 0.06 : 0
            }
            contentItem: Item {
                Row {
                    id: entryRow
                    x: 12
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 8
                    AppIcon {
                        visible: entry.modelData.locked === true
                        glyph: "lock_outlined"
                        size: 16
                        anchors.verticalCenter: parent.verticalCenter
                    }
                    AppText {
                        text: entry.modelData.label
                        textStyle: Theme.text.bodyMedium
                        anchors.verticalCenter: parent.verticalCenter
                    }
                }
            }
        }
        onObjectAdded: (index, object) => overflow.insertItem(index, object)
        onObjectRemoved: (index, object) => overflow.removeItem(object)
    }
}

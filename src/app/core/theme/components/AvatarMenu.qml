import QtQuick
import QtQuick.Templates as T
import Larkspen.Theme

// An avatar (radius 20) that opens a small menu; items: [{ label, icon, key }].
// Choosing an entry emits triggered(index) and closes the menu.
Item {
    id: root
    property string name
    property var items: []
    property string imageUrl
    property string imageBytes
    readonly property bool menuOpen: menu.opened
    signal triggered(int index)

    implicitWidth: 40
    implicitHeight: 40

    function toggle() { if (menu.opened) menu.close(); else menu.open() }

    Rectangle {
        anchors.fill: parent
        radius: height / 2
        color: Theme.colors.onSurface
        opacity: hover.hovered ? 0.08 : 0
    }
    AppAvatar {
        objectName: "avatarMenuAnchor"
        anchors.centerIn: parent
        name: root.name
        imageUrl: root.imageUrl
        imageBytes: root.imageBytes
        radius: 20
    }
    HoverHandler { id: hover; cursorShape: Qt.PointingHandCursor }
    TapHandler { onTapped: root.toggle() }

    T.Popup {
        id: menu
        objectName: "avatarMenuPopup"
        y: root.height + 4
        padding: 0
        topPadding: 8
        bottomPadding: 8
        closePolicy: T.Popup.CloseOnEscape | T.Popup.CloseOnPressOutsideParent
        implicitWidth: Math.max(200, entries.implicitWidth)
        implicitHeight: entries.implicitHeight + topPadding + bottomPadding

        background: ShadowBox {
            radius: 8
            color: Theme.colors.surface
            shadows: Theme.shadows.overlay
        }
        contentItem: Column {
            id: entries
            Repeater {
                model: root.items
                T.ItemDelegate {
                    id: entry
                    required property var modelData
                    required property int index
                    objectName: modelData.key || ("avatar-menu-item-" + index)
                    width: Math.max(200, implicitWidth)
                    implicitWidth: entryRow.implicitWidth + 24
                    implicitHeight: 44
                    hoverEnabled: true
                    onClicked: {
                        menu.close()
                        root.triggered(index)
                    }
                    background: Rectangle {
                        color: Theme.colors.onSurface
                        opacity: entry.hovered ? 0.06 : 0
                    }
                    contentItem: Item {
                        Row {
                            id: entryRow
                            x: 12
                            anchors.verticalCenter: parent.verticalCenter
                            spacing: 12
                            AppIcon {
                                glyph: entry.modelData.icon || ""
                                size: 24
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
            }
        }
    }
}

import QtQuick
import QtQuick.Templates as T
import Larkspen.Theme

// An avatar (radius 20) that opens a small menu; items: [{ label, icon, key }].
// Choosing an entry emits triggered(index) and closes the menu. The menu opens below
// the avatar, or above it when there is no room below, and stays inside the window;
// the avatar is a Tab stop, and the arrows, Enter and Escape work inside the menu.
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

    function toggle() { if (menu.opened) menu.close(); else open(false) }

    // With `byKeyboard` the first entry takes the focus, ring shown.
    function open(byKeyboard) {
        menu.byKeyboard = byKeyboard
        menu.place()
        menu.open()
    }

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

    T.AbstractButton {
        id: anchorButton
        objectName: "avatarMenuButton"
        anchors.fill: parent
        focusPolicy: Qt.StrongFocus
        Accessible.role: Accessible.ButtonMenu
        Accessible.name: root.name
        background: Item {}
        contentItem: Item {}
        onClicked: {
            if (menu.opened) menu.close()
            else root.open(anchorButton.visualFocus)
        }
        Keys.onReturnPressed: root.open(true)
        Keys.onEnterPressed: root.open(true)
        Keys.onDownPressed: root.open(true)
        Keys.onUpPressed: root.open(true)
    }
    FocusRing {
        objectName: "avatarMenuFocusRing"
        shown: anchorButton.visualFocus
        cornerRadius: root.width / 2
    }

    T.Popup {
        id: menu
        objectName: "avatarMenuPopup"
        property bool byKeyboard: false
        readonly property real gap: 4
        focus: true
        margins: 8
        padding: 0
        topPadding: 8
        bottomPadding: 8
        y: root.height + gap
        closePolicy: T.Popup.CloseOnEscape | T.Popup.CloseOnPressOutsideParent
        implicitWidth: Math.max(200, entries.implicitWidth)
        implicitHeight: entries.implicitHeight + topPadding + bottomPadding

        // Below the avatar when it fits, else above it when that fits; the margins
        // keep what fits neither way inside the window.
        function place() {
            const win = root.Window.window
            if (!win) return
            const top = root.mapToItem(null, 0, 0).y
            const need = implicitHeight + gap + margins
            const roomBelow = win.height - top - root.height
            y = (need <= roomBelow || top < roomBelow) ? root.height + gap : -implicitHeight - gap
        }
        function focusEntry(index) {
            const entry = entryRepeater.itemAt(Math.max(0, Math.min(entryRepeater.count - 1, index)))
            if (entry) entry.forceActiveFocus(Qt.TabFocusReason)
        }

        onOpened: {
            if (byKeyboard) focusEntry(0)
            else if (entryRepeater.count > 0) entryRepeater.itemAt(0).forceActiveFocus(Qt.PopupFocusReason)
        }
        onClosed: if (byKeyboard) anchorButton.forceActiveFocus(Qt.TabFocusReason)

        background: ShadowBox {
            radius: 8
            color: Theme.colors.surface
            shadows: Theme.shadows.overlay
            ModalPressShield {}
        }
        contentItem: Column {
            id: entries
            Repeater {
                id: entryRepeater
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
                    focusPolicy: Qt.StrongFocus
                    function choose() {
                        menu.close()
                        root.triggered(index)
                    }
                    onClicked: choose()
                    Keys.onReturnPressed: choose()
                    Keys.onEnterPressed: choose()
                    Keys.onDownPressed: menu.focusEntry((index + 1) % entryRepeater.count)
                    Keys.onUpPressed: menu.focusEntry((index + entryRepeater.count - 1) % entryRepeater.count)
                    Keys.onTabPressed: menu.focusEntry((index + 1) % entryRepeater.count)
                    Keys.onBacktabPressed: menu.focusEntry((index + entryRepeater.count - 1) % entryRepeater.count)
                    background: Rectangle {
                        color: Theme.withAlpha(Theme.colors.onSurface, entry.visualFocus ? 0.10 : entry.hovered ? 0.06 : 0)
                        border.width: entry.visualFocus ? 2 : 0
                        border.color: Theme.colors.primary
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

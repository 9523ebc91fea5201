import QtQuick
import Larkspen.Theme

// The row of one file or folder (list view, search results): the list preview, the
// name over "size · date" (a folder: the date), an optional trailing part, a
// checkbox in selection mode. Selected rows take the primary container and a 3-px
// stripe at the left edge; the content stays where it is (13 + 3 = 16).
Item {
    id: root
    property var entry
    property bool selected: false
    property bool selectionMode: false
    // Set when doubleTapped is handled: single taps then wait for the double-click interval.
    property bool doubleTaps: false
    // Set when longPressed is handled: a held press is then a long press, not a tap.
    property bool longPresses: false
    property Component trailing: null
    property var client: null
    property string cacheScope
    readonly property bool hovered: hover.hovered
    readonly property real contentX: content.x
    signal tapped()
    signal doubleTapped()
    signal longPressed()

    implicitWidth: 360
    implicitHeight: 56

    Rectangle {
        objectName: "fileTileBackground"
        anchors.fill: parent
        color: root.selected ? Theme.colors.primaryContainer : root.hovered ? Theme.tokens.hover : "transparent"
    }
    Rectangle {
        objectName: "fileTileStripe"
        visible: root.selected
        width: 3
        height: parent.height
        color: Theme.colors.primary
    }

    TileGestures {
        anchors.fill: parent
        doubleTaps: root.doubleTaps
        longPresses: root.longPresses
        onTapped: root.tapped()
        onDoubleTapped: root.doubleTapped()
        onLongPressed: root.longPressed()
    }
    HoverHandler { id: hover }

    Row {
        id: content
        objectName: "fileTileContent"
        x: root.selected ? 3 + 13 : 16
        width: root.width - x - 16
        height: root.height
        spacing: 16

        AppCheckbox {
            objectName: "fileTileCheckbox"
            visible: root.selectionMode
            checked: root.selected
            anchors.verticalCenter: parent.verticalCenter
            onToggled: {
                checked = Qt.binding(() => root.selected)
                root.tapped()
            }
        }
        FileEntryPreview {
            entry: root.entry
            variant: "list"
            client: root.client
            cacheScope: root.cacheScope
            anchors.verticalCenter: parent.verticalCenter
        }
        Column {
            width: content.width - x - (trailingLoader.item ? trailingLoader.width + content.spacing : 0)
            anchors.verticalCenter: parent.verticalCenter
            AppText {
                objectName: "fileTileName"
                width: parent.width
                text: root.entry ? root.entry.name : ""
                textStyle: Theme.text.bodyLarge
                elide: Text.ElideRight
                maximumLineCount: 1
            }
            AppText {
                objectName: "fileTileSubtitle"
                width: parent.width
                text: root.entry ? FileKit.subtitle(root.entry) : ""
                textStyle: Theme.text.bodySmall
                color: Theme.colors.onSurfaceVariant
                elide: Text.ElideRight
                maximumLineCount: 1
            }
        }
        Loader {
            id: trailingLoader
            sourceComponent: root.trailing
            anchors.verticalCenter: parent.verticalCenter
        }
    }
}

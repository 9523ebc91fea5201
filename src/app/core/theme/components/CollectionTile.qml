import QtQuick
import Larkspen.Theme

// The 120 x 120 tile of an album or collection: a glyph on a tinted ground, or a
// picture with the hover veil; the caption; a count badge when count > 0.
Item {
    id: root
    objectName: "collection-tile"
    // A glyph cover (coverIcon) or a picture (cover).
    property string coverIcon
    property Component cover: null
    property string title
    property int count: 0
    readonly property bool hovered: hover.hovered
    readonly property bool glyphCover: cover === null
    signal tapped()

    implicitWidth: 120
    implicitHeight: 120

    Item {
        anchors.fill: parent
        clip: true
        Rectangle {
            objectName: "collectionTileGround"
            anchors.fill: parent
            radius: 12
            color: root.hovered && root.glyphCover ? Theme.tokens.hover : Theme.colors.surfaceContainerHigh
            Behavior on color { ColorAnimation { duration: Theme.fast; easing.type: Easing.OutCubic } }
        }
        AppIcon {
            visible: root.glyphCover
            anchors.centerIn: parent
            glyph: root.coverIcon
            size: 64
            color: Theme.colors.primary
        }
        Loader {
            anchors.fill: parent
            active: !root.glyphCover
            sourceComponent: root.cover
            onLoaded: if (item.radius !== undefined) item.radius = 12
        }
        Rectangle {
            visible: !root.glyphCover
            anchors.fill: parent
            radius: 12
            color: Theme.tokens.hoverScrim
            opacity: root.hovered ? 1 : 0
            Behavior on opacity { NumberAnimation { duration: Theme.fast; easing.type: Easing.OutCubic } }
        }
        MediaCaption { text: root.title }
    }
    AppBadge {
        objectName: "collectionTileBadge"
        count: root.count
        x: parent.width - width - 4
        y: 4
    }

    HoverHandler { id: hover; cursorShape: Qt.PointingHandCursor }
    TapHandler { onTapped: root.tapped() }
}

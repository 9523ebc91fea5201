import QtQuick
import Larkspen.Theme

// The square tile of a photo or video: the picture, a hover veil, the caption, an
// optional badge (top right), the favourite heart and the selection ring. `favourite`
// undefined shows no heart; with `togglesFavourite` the heart is a button.
Item {
    id: root
    property Component image: null
    property string label
    property string badge
    property bool selected: false
    property var favourite: undefined
    property bool togglesFavourite: false
    property bool longPresses: false
    readonly property bool hovered: hover.hovered
    readonly property bool showsHeart: favourite !== undefined && favourite !== null
    signal tapped()
    signal longPressed()
    signal toggleFavourite()

    implicitWidth: 120
    implicitHeight: 120

    Item {
        id: face
        anchors.fill: parent
        clip: true

        Loader {
            anchors.fill: parent
            sourceComponent: root.image
            onLoaded: if (item.radius !== undefined) item.radius = 8
        }
        Rectangle {
            objectName: "mediaTileVeil"
            anchors.fill: parent
            radius: 8
            color: Theme.tokens.hoverScrim
            opacity: root.hovered ? 1 : 0
            Behavior on opacity { NumberAnimation { duration: Theme.fast; easing.type: Easing.OutCubic } }
        }
        MediaCaption {
            objectName: "mediaTileCaption"
            text: root.label
            rightInset: root.showsHeart ? 36 : 8
        }
        AppIcon {
            objectName: "mediaTileBadge"
            visible: root.badge !== ""
            x: parent.width - width - 4
            y: 4
            glyph: root.badge
            size: 16
            color: Theme.tokens.white
        }
    }

    TileGestures {
        anchors.fill: parent
        longPresses: root.longPresses
        onTapped: root.tapped()
        onLongPressed: root.longPressed()
    }
    HoverHandler { id: hover }

    ScrimIcon {
        objectName: "mediaTileHeart"
        visible: root.showsHeart && !root.togglesFavourite
        x: parent.width - 22 - width / 2
        y: parent.height - 22 - height / 2
        icon: root.favourite === true ? "favorite" : "favorite_border"
        tint: root.favourite === true ? Theme.colors.error : Theme.tokens.white
    }
    FavouriteButton {
        visible: root.showsHeart && root.togglesFavourite
        enabled: visible
        x: parent.width - width
        y: parent.height - height
        favourite: root.favourite === true
        onToggle: root.toggleFavourite()
    }

    Rectangle {
        objectName: "media-tile-selection-ring"
        visible: root.selected
        anchors.fill: parent
        radius: 8
        color: "transparent"
        border.width: 3
        border.color: Theme.colors.primary
    }
}

import QtQuick
import Larkspen
import Larkspen.Theme
import Larkspen.Media
import Larkspen.Media.Favourites

// "/media/favourites": every favourite of the chosen NAS, grouped by day. A heart
// removes the file at once.
Item {
    id: page
    objectName: "favourites-screen"

    property var route: null
    property var router: LarkspenApp.router
    readonly property var library: LarkspenApp.media
    readonly property string nasKey: library.effectiveNasId !== "" ? library.effectiveNasId : "active"

    Rectangle {
        anchors.fill: parent
        color: Theme.colors.background
    }

    MediaImageTargetSource {
        id: pictures
        library: page.library
    }

    MediaPagesTopBar {
        id: bar
        width: parent.width
        title: "Favourites"
        router: page.router
    }

    MediaPagesBody {
        anchors.top: bar.bottom
        anchors.topMargin: 12
        anchors.left: parent.left
        anchors.leftMargin: 24
        anchors.right: parent.right
        anchors.rightMargin: 24
        anchors.bottom: parent.bottom
        prefix: "favourites"
        pages: LarkspenApp.favourites
        errorTitle: "Could not load favourites"
        emptyIcon: "favorite_border"
        emptyTitle: "No favourites yet"
        emptyMessage: "Tap the heart on anything you like"
        scrollKey: "favourites-scroll-" + page.nasKey
        client: pictures.client
        cacheScope: pictures.cacheScope
        router: page.router
        gate: page.library.gate
        guest: page.library.isGuest
        onHeart: id => LarkspenApp.favourites.unfavouriteFromTile(id)
    }
}

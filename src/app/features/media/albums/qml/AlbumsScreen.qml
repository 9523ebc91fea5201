import QtQuick
import QtQuick.Controls
import Larkspen
import Larkspen.Theme

// The album list on a screen of its own, with the create-album action.
Item {
    id: page
    objectName: "albums-screen"

    property var route: null
    property var router: LarkspenApp.router
    readonly property var albums: LarkspenApp.albums

    function openCreate() {
        return AlbumDialogs.showCreate(page)
    }

    Rectangle {
        anchors.fill: parent
        color: Theme.colors.background
    }

    AlbumTopBar {
        id: bar
        width: parent.width
        title: "Albums"
        router: page.router
        actions: [
            AppIconButton {
                objectName: "albums-create-action"
                icon: "add"
                tooltip: "Create album"
                onTapped: page.openCreate()
            }
        ]
    }

    Flickable {
        id: scroll
        objectName: "albums-scroll"
        anchors.top: bar.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        contentHeight: list.height + 32
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        AlbumsList {
            id: list
            x: 16
            y: 16
            width: scroll.width - 32
            router: page.router
        }
    }
}

import QtQuick
import Larkspen
import Larkspen.Theme
import Larkspen.Media
import Larkspen.Media.Favourites

// "/media/folders/<id>": the items of one media folder, of the class and with the
// show-all flag it was opened with, grouped by day. The list lives while the page
// holds it.
Item {
    id: page
    objectName: "folder-media-screen"

    property var route: null
    property var router: LarkspenApp.router
    // folderId, mediaClass ("" for every class), includeAll, title, path.
    readonly property var args: route && route.extra ? route.extra : ({})
    readonly property var library: LarkspenApp.media
    readonly property string nasKey: library.effectiveNasId !== "" ? library.effectiveNasId : "active"
    readonly property string folderPath: args.path || ""
    property var handle: null
    readonly property var folder: handle ? handle.controller : null

    // The route (and so the arguments) may arrive after the page is made.
    function hold() {
        if (!page.handle && page.args.folderId !== undefined)
            page.handle = LarkspenApp.folderMedia(page.args.folderId, page.args.mediaClass || "",
                                                  page.args.includeAll === true, page)
    }
    onArgsChanged: hold()
    Component.onCompleted: hold()
    Component.onDestruction: if (page.handle) page.handle.release()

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
        title: page.args.title || ""
        subtitle: page.folderPath !== "/" ? page.folderPath : ""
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
        prefix: "folder"
        pages: page.folder
        errorTitle: "Could not load this folder"
        emptyIcon: "folder_open"
        emptyTitle: "Nothing in this folder yet"
        scrollKey: "folder-scroll-" + (page.args.folderId || "") + "-" + (page.args.mediaClass || "all") + "-" + page.nasKey
        client: pictures.client
        cacheScope: pictures.cacheScope
        router: page.router
        gate: page.library.gate
        guest: page.library.isGuest
        onHeart: id => page.folder.toggleFromTile(id)
    }
}

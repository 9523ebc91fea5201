import QtQuick
import Larkspen.Theme
import Larkspen.Media.Gallery

// The photo timeline: every photo and video of the chosen NAS in the NAS's order,
// under one pinned header per run of a local day, with the memories card and the
// photo folders above the first day. The host gives the controllers, the chosen
// NAS's picture client and guest flag, and what a refresh does (invalidate that NAS's
// session and the folder lists, then refresh the timeline); it opens what the tiles
// ask for.
Item {
    id: screen
    objectName: "gallery-screen"
    property var gallery: null
    property var folders: null
    property bool offlineCardShown: false
    // The effective media NAS id, or "active" for the primary NAS.
    property string nasKey: "active"
    property var client: null
    property string cacheScope
    property bool guest: false
    property real bottomInset: 0
    property Component memoriesCard: memoriesPlaceholder
    property var refreshAction: function () {
        if (screen.folders) screen.folders.reloadFromPage()
        if (screen.gallery) screen.gallery.reload()
    }
    signal openRequested(var plan)
    signal playMotion(string fileId)
    signal exifRequested(string fileId)
    signal folderRequested(var args)

    readonly property string mode: !gallery || gallery.isLoading ? "loading"
                                   : gallery.failed ? (offlineCardShown ? "offline" : "error")
                                   : gallery.itemCount === 0 ? "empty" : "data"

    function open(fileId) {
        const plan = gallery.openPlan(fileId)
        if (plan.fileId !== undefined) screen.openRequested(plan)
    }

    MediaGridRows {
        id: gridRows
        gallery: screen.gallery
    }

    Component {
        id: memoriesPlaceholder
        Item { objectName: "memories-placeholder"; height: 0 }
    }

    Loader {
        anchors.fill: parent
        sourceComponent: screen.mode === "loading" ? loadingView
                         : screen.mode === "offline" ? offlineView
                         : screen.mode === "error" ? errorView
                         : screen.mode === "empty" ? emptyView : dataView
    }

    Component {
        id: loadingView
        Skeleton {
            objectName: "gallery-skeleton"
            shape: "grid"
            count: 9
        }
    }

    Component {
        id: offlineView
        AppPullRefresh {
            refresh: screen.refreshAction
            ListView {
                objectName: "gallery-offline-list"
                anchors.fill: parent
                model: 0
            }
        }
    }

    Component {
        id: errorView
        AppPullRefresh {
            refresh: screen.refreshAction
            Flickable {
                anchors.fill: parent
                contentHeight: height
                EmptyState {
                    objectName: "gallery-error"
                    anchors.centerIn: parent
                    width: Math.min(parent.width - 48, 420)
                    icon: "cloud_off"
                    title: "Could not load photos"
                    message: "Check your connection and try again."
                    action: Component {
                        AppTextButton {
                            objectName: "gallery-retry"
                            label: "Retry"
                            onTapped: screen.refreshAction()
                        }
                    }
                }
            }
        }
    }

    Component {
        id: emptyView
        AppPullRefresh {
            refresh: screen.refreshAction
            Flickable {
                anchors.fill: parent
                contentHeight: height
                Column {
                    width: parent.width
                    height: parent.height
                    Loader {
                        id: emptyMemories
                        width: parent.width
                        sourceComponent: screen.memoriesCard
                    }
                    Item {
                        width: parent.width
                        height: Math.max(0, parent.height - emptyMemories.height - screen.bottomInset)
                        EmptyState {
                            objectName: "gallery-empty"
                            anchors.centerIn: parent
                            width: Math.min(parent.width - 48, 420)
                            icon: "photo_library"
                            title: "No photos yet"
                        }
                    }
                }
            }
        }
    }

    Component {
        id: dataView
        AppPullRefresh {
            refresh: screen.refreshAction
            MediaDateGridList {
                objectName: "gallery-list"
                anchors.fill: parent
                rows: gridRows
                hasMore: screen.gallery.hasMore
                scrollKey: "gallery-scroll-" + screen.nasKey
                endInset: screen.bottomInset + 16
                onLoadMore: screen.gallery.requestMore()
                header: Column {
                    width: ListView.view ? ListView.view.width : 0
                    Loader {
                        width: parent.width
                        sourceComponent: screen.memoriesCard
                    }
                    MediaFoldersRow {
                        width: parent.width
                        folders: screen.folders
                        client: screen.client
                        cacheScope: screen.cacheScope
                        onOpenFolder: args => screen.folderRequested(args)
                    }
                }
                tile: GalleryTimelineTile {
                    client: screen.client
                    cacheScope: screen.cacheScope
                    guest: screen.guest
                    onOpen: id => screen.open(id)
                    onPlayMotion: id => screen.playMotion(id)
                    onShowExif: id => screen.exifRequested(id)
                    onHeart: id => screen.gallery.toggleFromTile(id)
                }
            }
        }
    }
}

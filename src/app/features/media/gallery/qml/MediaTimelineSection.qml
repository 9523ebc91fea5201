import QtQuick
import Larkspen.Theme
import Larkspen.Media.Gallery

// The body of the Photos, Videos and Audio sections. Photos is the timeline (the
// offline card above it while the gate is offline); Videos and Audio show the media
// tab controller's list as a grid grouped by day, asking it for their class after
// each build. A list error that says the NAS is not connected shows the offline card.
Item {
    id: section
    objectName: "media-timeline-section"
    property string mediaClass: "photos"
    property var media: null
    property var gallery: null
    property var folders: null
    property bool gateOffline: false
    property Component offlineCard: null
    property Component memoriesCard: null
    property string nasKey: "active"
    property var client: null
    property string cacheScope
    property bool guest: false
    property real bottomInset: 0
    // Invalidate the NAS's session and the folder lists, then refresh (the host's).
    property var refreshAction: function () {
        if (section.folders) section.folders.reloadFromPage()
        if (section.mediaClass === "photos") { if (section.gallery) section.gallery.reload() }
        else tab.reload()
    }
    signal openRequested(var plan)
    signal playMotion(string fileId)
    signal exifRequested(string fileId)
    signal folderRequested(var args)

    readonly property bool photos: mediaClass === "photos"
    readonly property string mode: photos ? "photos"
                                   : tab.failed ? (gateOffline || tab.notConnected ? "offline" : "error")
                                   : tab.waiting ? "loading"
                                   : tab.itemCount === 0 ? "empty" : "data"

    MediaTabSection {
        id: tab
        media: section.media
        mediaClass: section.mediaClass
        shown: section.visible && !section.photos
    }
    MediaGridRows {
        id: tabRows
        media: section.photos ? null : section.media
    }

    Loader {
        anchors.fill: parent
        sourceComponent: section.mode === "photos" ? photosView
                         : section.mode === "loading" ? loadingView
                         : section.mode === "offline" ? offlineView
                         : section.mode === "error" ? errorView
                         : section.mode === "empty" ? emptyView : dataView
    }

    Component {
        id: photosView
        Column {
            Loader {
                id: photosCard
                width: parent.width
                active: section.gateOffline
                sourceComponent: section.offlineCard
            }
            GalleryScreen {
                width: parent.width
                height: parent.height - (photosCard.item ? photosCard.height : 0)
                gallery: section.gallery
                folders: section.folders
                offlineCardShown: section.gateOffline
                nasKey: section.nasKey
                client: section.client
                cacheScope: section.cacheScope
                guest: section.guest
                bottomInset: section.bottomInset
                memoriesCard: section.memoriesCard
                refreshAction: section.refreshAction
                onOpenRequested: plan => section.openRequested(plan)
                onPlayMotion: id => section.playMotion(id)
                onExifRequested: id => section.exifRequested(id)
                onFolderRequested: args => section.folderRequested(args)
            }
        }
    }

    Component {
        id: loadingView
        Skeleton {
            objectName: "media-skeleton"
            shape: "grid"
            count: 9
        }
    }

    Component {
        id: offlineView
        AppPullRefresh {
            refresh: section.refreshAction
            ListView {
                objectName: "media-offline-list"
                anchors.fill: parent
                model: 1
                delegate: Loader {
                    width: ListView.view.width
                    sourceComponent: section.offlineCard
                }
            }
        }
    }

    Component {
        id: errorView
        AppPullRefresh {
            refresh: section.refreshAction
            Flickable {
                anchors.fill: parent
                contentHeight: height
                EmptyState {
                    objectName: "media-error"
                    anchors.centerIn: parent
                    width: Math.min(parent.width - 48, 420)
                    icon: "cloud_off"
                    title: "Could not load media"
                    message: "Check your connection and try again."
                    action: Component {
                        AppTextButton {
                            objectName: "media-retry"
                            label: "Retry"
                            onTapped: tab.retry()
                        }
                    }
                }
            }
        }
    }

    Component {
        id: emptyView
        AppPullRefresh {
            refresh: section.refreshAction
            Flickable {
                anchors.fill: parent
                contentHeight: height
                Column {
                    width: parent.width
                    height: parent.height
                    Loader {
                        id: emptyCard
                        width: parent.width
                        active: section.gateOffline
                        sourceComponent: section.offlineCard
                    }
                    Item {
                        width: parent.width
                        height: Math.max(0, parent.height - (emptyCard.item ? emptyCard.height : 0))
                        EmptyState {
                            objectName: "media-empty"
                            anchors.centerIn: parent
                            width: Math.min(parent.width - 48, 420)
                            icon: section.mediaClass === "audio" ? "library_music" : "video_library"
                            title: section.mediaClass === "audio" ? "No audio yet" : "No videos yet"
                        }
                    }
                }
            }
        }
    }

    Component {
        id: dataView
        AppPullRefresh {
            refresh: section.refreshAction
            MediaDateGridList {
                objectName: "media-grid"
                anchors.fill: parent
                rows: tabRows
                pinned: false
                hasMore: tab.hasMore
                scrollKey: "media-scroll-" + section.mediaClass + "-" + section.nasKey
                endInset: section.bottomInset + 16
                onLoadMore: tab.requestMore()
                header: Column {
                    width: ListView.view ? ListView.view.width : 0
                    Loader {
                        width: parent.width
                        active: section.gateOffline
                        sourceComponent: section.offlineCard
                    }
                    MediaFoldersRow {
                        width: parent.width
                        folders: section.folders
                        client: section.client
                        cacheScope: section.cacheScope
                        onOpenFolder: args => section.folderRequested(args)
                    }
                }
                tile: GalleryTimelineTile {
                    client: section.client
                    cacheScope: section.cacheScope
                    guest: section.guest
                    fixedBadge: section.mediaClass === "audio" ? "music_note" : "play_arrow"
                    hearts: section.mediaClass === "videos"
                    longPresses: false
                    onOpen: id => {
                        const plan = tab.openPlan(id)
                        if (plan.fileId !== undefined) section.openRequested(plan)
                    }
                    onHeart: id => tab.toggle(id)
                }
            }
        }
    }
}

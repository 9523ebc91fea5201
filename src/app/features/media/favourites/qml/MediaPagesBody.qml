import QtQuick
import Larkspen.Theme
import Larkspen.Media.Favourites

// The body of a media list screen, by the chosen NAS's gate and then by the list's
// state: skeleton, the offline card over an empty pullable list, the error with Retry,
// the empty state at full height, or the day grid. Every pull and Retry asks for the
// NAS's session again and refreshes the list. A tap sets the viewers' scope and pushes
// the viewer of the item's kind.
Item {
    id: body
    // A MediaItemPages (the favourites, a folder).
    property var pages: null
    // The chosen NAS's gate (loading, offline, cardName, cardDeviceId, appOnly).
    property var gate: null
    property string prefix
    property string errorTitle
    property string emptyIcon
    property string emptyTitle
    property string emptyMessage
    property string scrollKey
    property var client: null
    property string cacheScope
    property bool guest: false
    property var router: null
    signal heart(string fileId)

    readonly property string mode: !gate || gate.loading ? "loading"
                                   : gate.offline ? "offline"
                                   : !pages || pages.isLoading ? "loading"
                                   : pages.failed ? "error"
                                   : pages.itemCount === 0 ? "empty" : "data"

    function open(fileId) {
        const plan = body.pages.open(fileId)
        if (plan.fileId === undefined || !body.router) return
        const path = plan.route === "video" ? body.router.mediaVideoPath(plan.fileId)
                   : plan.route === "audio" ? body.router.mediaAudioPath(plan.fileId)
                   : body.router.mediaViewerPath(plan.fileId)
        body.router.push(path)
    }
    function refresh() {
        if (body.pages) body.pages.refreshFromScreen()
    }

    Loader {
        anchors.fill: parent
        sourceComponent: body.mode === "loading" ? loadingView
                         : body.mode === "offline" ? offlineView
                         : body.mode === "error" ? errorView
                         : body.mode === "empty" ? emptyView : dataView
    }

    Component {
        id: loadingView
        Skeleton {
            objectName: body.prefix + "-skeleton"
            shape: "grid"
            count: 9
        }
    }

    Component {
        id: offlineView
        Column {
            NasOfflineCard {
                id: card
                objectName: body.prefix + "-offline-card"
                width: parent.width
                name: body.gate.cardName
                deviceId: body.gate.cardDeviceId
                appOnly: body.gate.appOnly
            }
            AppPullRefresh {
                width: parent.width
                height: parent.height - card.height
                refresh: function () { if (body.pages) body.pages.invalidateSession() }
                ListView {
                    objectName: body.prefix + "-offline-list"
                    anchors.fill: parent
                    boundsBehavior: Flickable.DragAndOvershootBounds
                    model: 0
                }
            }
        }
    }

    Component {
        id: errorView
        AppPullRefresh {
            refresh: body.refresh
            Flickable {
                anchors.fill: parent
                contentHeight: height
                EmptyState {
                    objectName: body.prefix + "-error"
                    anchors.centerIn: parent
                    width: Math.min(parent.width - 48, 420)
                    icon: "cloud_off"
                    title: body.errorTitle
                    message: "Check your connection and try again."
                    action: Component {
                        AppTextButton {
                            objectName: body.prefix + "-retry"
                            label: "Retry"
                            onTapped: body.refresh()
                        }
                    }
                }
            }
        }
    }

    Component {
        id: emptyView
        AppPullRefresh {
            refresh: body.refresh
            Flickable {
                anchors.fill: parent
                contentHeight: height
                EmptyState {
                    objectName: body.prefix + "-empty"
                    anchors.centerIn: parent
                    width: Math.min(parent.width - 48, 420)
                    icon: body.emptyIcon
                    title: body.emptyTitle
                    message: body.emptyMessage
                }
            }
        }
    }

    Component {
        id: dataView
        AppPullRefresh {
            refresh: body.refresh
            MediaItemDateGrid {
                objectName: body.prefix + "-grid"
                anchors.fill: parent
                pages: body.pages
                client: body.client
                cacheScope: body.cacheScope
                hearts: !body.guest
                scrollKey: body.scrollKey
                onOpen: id => body.open(id)
                onHeart: id => body.heart(id)
            }
        }
    }
}

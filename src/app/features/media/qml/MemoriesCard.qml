import QtQuick
import Larkspen
import Larkspen.Theme
import Larkspen.Media

// "On this day" at the top of the photo timeline: the memories the chosen NAS picks,
// each labelled with how many years ago it was taken, in one row that scrolls
// sideways. A line skeleton while they load (also through the automatic retries),
// an error with Retry, nothing at all when there are none.
Item {
    id: root
    objectName: "memories-card"
    // The memories and the library (the application's by default).
    property var library: LarkspenApp.media
    property var memories: library ? library.memories : null
    property var router: LarkspenApp.router
    readonly property var items: memories ? memories.items : []
    readonly property string mode: !memories ? "empty"
                                 : memories.isLoading ? "loading"
                                 : memories.failed ? "error"
                                 : items.length === 0 ? "empty" : "data"

    implicitWidth: 600
    implicitHeight: mode === "loading" ? skeleton.height
                  : mode === "error" ? errorState.implicitHeight
                  : mode === "data" ? strip.height : 0
    height: implicitHeight
    visible: mode !== "empty"

    // Sets the viewer scope and opens the video player or the image viewer.
    function open(fileId) {
        const video = root.memories.open(fileId);
        if (root.router)
            root.router.push(video ? root.router.mediaVideoPath(fileId) : root.router.mediaViewerPath(fileId));
    }

    MediaImageTargetSource {
        id: target
        library: root.library
    }

    Skeleton {
        id: skeleton
        objectName: "memories-skeleton"
        visible: root.mode === "loading"
        shape: "line"
        lineWidth: 200
        width: 200
        height: 16
    }

    EmptyState {
        id: errorState
        objectName: "memories-error-state"
        visible: root.mode === "error"
        width: parent.width
        icon: "cloud_off"
        title: "Could not load memories"
        action: Component {
            AppTextButton {
                objectName: "memories-retry"
                label: "Retry"
                onTapped: root.memories.retry()
            }
        }
    }

    Column {
        id: strip
        visible: root.mode === "data"
        width: parent.width
        spacing: 8
        SectionHeader {
            objectName: "memories-header"
            width: parent.width
            title: "On this day"
        }
        MouseDragScroll {
            width: parent.width
            height: 140
            ListView {
                id: row
                objectName: "memories-row"
                anchors.fill: parent
                orientation: ListView.Horizontal
                spacing: 8
                clip: true
                boundsBehavior: Flickable.StopAtBounds
                model: root.mode === "data" ? root.items : []
                delegate: MediaTile {
                    required property var modelData
                    objectName: "memory-tile-" + modelData.id
                    width: 120
                    height: 140
                    label: modelData.yearsAgo
                    image: Component {
                        FileEntryPreview {
                            entry: modelData.file
                            variant: "grid"
                            client: target.client
                            cacheScope: target.cacheScope
                        }
                    }
                    onTapped: root.open(modelData.id)
                }
            }
        }
    }
}

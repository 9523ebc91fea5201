import QtQuick
import Larkspen
import Larkspen.Theme

// The album list of the NAS the media section shows: own albums, then the albums
// others shared with the user. A tile opens the album screen.
Column {
    id: root
    objectName: "albums-list"

    property var router: LarkspenApp.router
    readonly property var albums: LarkspenApp.albums
    // The albums read undefined while the page is torn down.
    readonly property var list: albums ? albums.list : null
    readonly property string mode: !list || list.isLoading ? "loading" : list.hasError ? "error" : list.isEmpty ? "empty" : "data"
    readonly property var own: list ? list.own : []
    readonly property var shared: list ? list.shared : []

    function openAlbum(album, owned) {
        if (root.router)
            root.router.push(root.router.albumDetailPath(album.id), { "album": album, "owned": owned })
    }

    spacing: 0

    Skeleton {
        objectName: "albums-skeleton"
        visible: root.mode === "loading"
        width: parent.width
        shape: "grid"
        count: 4
    }

    EmptyState {
        objectName: "albums-error"
        visible: root.mode === "error"
        width: parent.width
        icon: "cloud_off"
        title: "Could not load albums"
        action: Component {
            AppTextButton {
                objectName: "albums-retry"
                label: "Retry"
                onTapped: root.albums.retryList()
            }
        }
    }

    EmptyState {
        objectName: "albums-empty"
        visible: root.mode === "empty"
        width: parent.width
        icon: "photo_album"
        title: "No albums yet"
        message: "Create an album to group your favorite photos."
    }

    Column {
        objectName: "albums-sections"
        visible: root.mode === "data"
        width: parent.width
        spacing: 0

        SectionHeader {
            objectName: "albums-own-header"
            visible: root.own.length > 0
            width: parent.width
            title: "My albums"
        }
        VGap { width: parent.width; height: 8; visible: root.own.length > 0 }
        Repeater {
            model: root.own
            AlbumTile {
                required property var modelData
                width: parent.width
                album: modelData
                owned: true
                onTapped: root.openAlbum(modelData, true)
            }
        }
        VGap {
            objectName: "albums-section-gap"
            width: parent.width
            height: 24
            visible: root.own.length > 0 && root.shared.length > 0
        }
        SectionHeader {
            objectName: "albums-shared-header"
            visible: root.shared.length > 0
            width: parent.width
            title: "Shared albums"
        }
        VGap { width: parent.width; height: 8; visible: root.shared.length > 0 }
        Repeater {
            model: root.shared
            AlbumTile {
                required property var modelData
                width: parent.width
                album: modelData
                owned: false
                onTapped: root.openAlbum(modelData, false)
            }
        }
    }
}

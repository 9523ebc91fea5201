import QtQuick
import Larkspen.Theme

// A picture of a NAS file, fetched with the NAS client (the given one or the active
// NAS's) and kept in the process-wide picture cache: the picture at once when
// cached, a skeleton while it loads, the fallback (or the image file icon) when it
// cannot be had or decoded. The box keeps its size throughout.
Item {
    id: root
    property string path
    // A file of this computer, shown instead of a NAS path.
    property string localFile
    // The file's cacheRevision: a changed file gets a new cache entry.
    property string revision
    property int fit: AuthImageView.Cover
    property Component fallback: null
    // An HttpClientHandle of another NAS; null: the active NAS's client.
    property var client: null
    // The NAS the file belongs to, when it is not the active one.
    property string cacheScope
    property real radius: 0
    property real bottomRadius: -1
    readonly property alias status: view.status
    readonly property alias cacheKey: view.cacheKey

    AuthImageView {
        id: view
        objectName: "authImageView"
        anchors.fill: parent
        path: root.path
        localFile: root.localFile
        revision: root.revision
        cacheScope: root.cacheScope
        client: root.client
        fit: root.fit
        radius: root.radius
        bottomRadius: root.bottomRadius
    }

    SkeletonBar {
        id: skeleton
        objectName: "authImageSkeleton"
        anchors.fill: parent
        visible: view.status === AuthImageView.Loading
        radius: Math.max(root.radius, 6)
        NumberAnimation on phase {
            from: 0
            to: 1
            duration: 960
            loops: Animation.Infinite
            running: skeleton.visible
        }
    }

    Loader {
        objectName: "authImageFallback"
        anchors.centerIn: parent
        active: view.status === AuthImageView.Error
        sourceComponent: root.fallback !== null ? root.fallback : imageIcon
    }

    Component {
        id: imageIcon
        FileTypeIcon { mimeType: "image/*"; size: 40; iconSize: 24 }
    }
}

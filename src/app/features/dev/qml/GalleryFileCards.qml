import QtQuick
import Larkspen.Theme

// The file pieces of the "Device cards" section: folder crumbs, a file row, a
// folder tile beside a media tile, and a card with a context menu.
Column {
    id: root
    width: parent ? parent.width : 0
    spacing: 16

    readonly property var report: FileKit.entryFromJson({
        id: "gallery-report", name: "Quarterly report.pdf", size_bytes: 2411724,
        mime_type: "application/pdf", updated_at: "2024-03-07T09:15:00Z"
    })
    readonly property var photos: FileKit.entryFromJson({
        id: "gallery-photos", name: "Photos", is_dir: true, updated_at: "2024-02-28T18:40:00Z"
    })

    Flickable {
        width: parent.width
        height: crumbs.implicitHeight
        contentWidth: crumbs.implicitWidth
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        Breadcrumbs {
            id: crumbs
            objectName: "gallery-crumbs"
            crumbs: [{ id: "root", label: "Home" }, { id: "docs", label: "Documents" },
                     { id: "projects", label: "Projects" }, { id: "larkspen", label: "Larkspen" },
                     { id: "design", label: "Design", locked: true }]
        }
    }

    SurfacePanel {
        width: Math.min(parent.width, 560)
        FileTile {
            objectName: "gallery-file-row"
            width: parent.width
            entry: root.report
            cacheScope: "gallery"
            trailing: Component { AppIconButton { icon: "more_vert"; tooltip: "More" } }
        }
    }

    Row {
        spacing: 16
        FileGridTile {
            objectName: "gallery-grid-tile"
            width: 140
            height: 140
            entry: root.photos
            cacheScope: "gallery"
        }
        MediaTile {
            objectName: "gallery-media-tile"
            width: 140
            height: 140
            label: "IMG_0042"
            badge: "play_arrow"
            favourite: false
            image: Component {
                AuthImage {
                    path: GallerySamples.picture("gallery-clip", "/api/v1/files/gallery-clip/thumbnail?size=400", 1)
                    cacheScope: "gallery"
                }
            }
        }
    }

    ContextMenuRegion {
        objectName: "gallery-context-region"
        width: Math.min(root.width, 320)
        height: 72
        longPress: true
        items: [
            ContextMenuItem { label: "Rename"; icon: "edit" },
            ContextMenuItem { label: "Delete"; icon: "delete_outline"; destructive: true }
        ]
        AppCard {
            anchors.fill: parent
            AppText {
                text: "Right-click or long-press me"
                textStyle: Theme.text.titleSmall
            }
        }
    }
}

import QtQuick
import Larkspen.Theme

// The rest of the file, media, navigation and connection components, in sections of
// their own.
Column {
    id: kit
    width: parent ? parent.width : 0
    spacing: 32

    readonly property var beach: GallerySamples.photo("gallery-beach", "Beach.jpg", 1)
    readonly property var sunset: GallerySamples.photo("gallery-sunset", "Sunset.jpg", 2)
    readonly property var secret: FileKit.entryFromJson({ id: "gallery-secret", name: "Passport.jpg", checksum: "c",
                                                          storage_kind: "e2ee", size_bytes: 824000,
                                                          updated_at: "2024-01-19T08:00:00Z" })
    property int section: 0
    property bool pinned: false
    property bool favourite: true
    property int step: 1

    GallerySection {
        title: "Connection"
        ConnectionBanner {
            objectName: "gallery-banner-domain"
            width: parent.width
            sample: ({ transport: "customDomain", baseUrl: "https://files.example.com" })
        }
        ConnectionBanner {
            objectName: "gallery-banner-verifying"
            width: parent.width
            sample: ({ transport: "lan", baseUrl: "http://192.168.1.20:7070", verifying: true })
        }
        SurfacePanel {
            width: Math.min(parent.width, 480)
            AppPullRefresh {
                objectName: "gallery-pull-refresh"
                width: parent.width
                height: 160
                refresh: () => undefined
                ListView {
                    anchors.fill: parent
                    clip: true
                    model: ["Pull down to refresh", "Beach.jpg", "Sunset.jpg"]
                    delegate: AppText {
                        required property string modelData
                        width: ListView.view ? ListView.view.width : 0
                        height: 40
                        text: modelData
                        textStyle: Theme.text.bodyMedium
                    }
                }
            }
        }
    }

    GallerySection {
        title: "Files and previews"
        Flow {
            width: parent.width
            spacing: 12
            FileTypeIcon { folder: true }
            FileTypeIcon { name: "Manual.pdf" }
            FileTypeIcon { name: "IMG_0042.jpg" }
            FileTypeIcon { name: "clip.mp4" }
            FileTypeIcon { name: "song.mp3" }
            FileTypeIcon { name: "config.json" }
            FileTypeIcon { name: "archive.zip" }
            FileTypeIcon { entry: kit.secret }
            FileEntryPreview { entry: kit.beach; cacheScope: "gallery" }
            RawPlaceholderIcon { width: 64; height: 64 }
            DownloadedTick {}
        }
        Flow {
            width: parent.width
            spacing: 12
            FileChipTile { entry: kit.beach; cacheScope: "gallery" }
            FileChipTile { entry: kit.secret }
        }
        SurfacePanel {
            width: Math.min(parent.width, 560)
            Column {
                width: parent.width
                FileTile {
                    width: parent.width
                    entry: kit.sunset
                    cacheScope: "gallery"
                    selected: true
                    selectionMode: true
                    trailing: Component { DownloadedTick {} }
                }
                FileTile { width: parent.width; entry: kit.secret; selectionMode: true }
            }
        }
        Flow {
            width: parent.width
            spacing: 16
            FileGridTile {
                width: 140
                height: 140
                entry: kit.beach
                cacheScope: "gallery"
                selected: true
                pinnable: true
                onPinTapped: kit.pinned = !kit.pinned
            }
            FileGridTile { width: 140; height: 140; entry: kit.secret }
            RawPlaceholderIcon { width: 140; height: 140 }
            FileDropRegion {
                objectName: "gallery-drop-region"
                width: 220
                height: 140
                Rectangle {
                    anchors.fill: parent
                    radius: 12
                    color: Theme.colors.surface
                    border.width: 1
                    border.color: Theme.colors.outlineVariant
                    AppText {
                        anchors.centerIn: parent
                        text: "Drop files here"
                        textStyle: Theme.text.bodyMedium
                        color: Theme.colors.onSurfaceVariant
                    }
                }
            }
            DropOverlay { width: 220; height: 140 }
        }
    }

    GallerySection {
        title: "Navigation"
        StepIndicator {
            labels: ["Find your NAS", "Claim it", "Name it"]
            current: kit.step
        }
        StepIndicator {
            width: Math.min(parent.width, 360)
            compact: true
            segmentCount: 4
            current: 2
        }
        Breadcrumbs {
            crumbs: [{ id: "root", label: "Home" }, { id: "shared", label: "Shared", locked: true }, { id: "trip", label: "Trip 2024" }]
        }
    }

    GallerySection {
        title: "Media"
        MediaSectionBar {
            width: Math.min(parent.width, 420)
            sections: [{ icon: "photo_library", label: "Timeline", value: 0 }, { icon: "folder", label: "Folders", value: 1 },
                       { icon: "favorite_border", label: "Favourites", value: 2 }, { icon: "photo_album", label: "Albums", value: 3 }]
            current: kit.section
            onSelected: value => kit.section = value
        }
        MediaDateHeader { label: "Saturday, 2 March 2024" }
        Flow {
            width: parent.width
            spacing: 8
            MediaTile {
                width: 120
                height: 120
                label: "Beach.jpg"
                favourite: kit.favourite
                togglesFavourite: true
                onToggleFavourite: kit.favourite = !kit.favourite
                image: Component { AuthImage { path: FileKit.thumbnailPath("gallery-beach", 400); revision: kit.beach.cacheRevision; cacheScope: "gallery" } }
            }
            MediaTile {
                width: 120
                height: 120
                label: "Sunset.jpg"
                selected: true
                image: Component { AuthImage { path: FileKit.thumbnailPath("gallery-sunset", 400); revision: kit.sunset.cacheRevision; cacheScope: "gallery" } }
            }
            MediaTile {
                width: 120
                height: 120
                label: "DSC_1004.NEF"
                image: Component { RawPlaceholderIcon {} }
            }
        }
        MediaCollectionRow {
            width: parent.width
            tiles: [
                Component { CollectionTile { coverIcon: "photo_album"; title: "Trips"; count: 12 } },
                Component { CollectionTile { coverIcon: "pets"; title: "Pets" } },
                Component {
                    CollectionTile {
                        title: "Beach"
                        count: 128
                        cover: Component { AuthImage { path: FileKit.thumbnailPath("gallery-beach", 400); revision: kit.beach.cacheRevision; cacheScope: "gallery" } }
                    }
                }
            ]
        }
        MediaCollectionRow { width: parent.width; loading: true }
        Rectangle {
            width: Math.min(parent.width, 480)
            height: 240
            radius: 12
            color: Theme.colors.scrim
            clip: true
            MediaPager {
                anchors.fill: parent
                itemCount: 2
                keyOf: index => ["gallery-beach", "gallery-sunset"][index]
                delegate: AuthImage {
                    property int pageIndex: 0
                    fit: AuthImageView.Contain
                    cacheScope: "gallery"
                    path: FileKit.thumbnailPath(pageIndex === 0 ? "gallery-beach" : "gallery-sunset", 400)
                    revision: pageIndex === 0 ? kit.beach.cacheRevision : kit.sunset.cacheRevision
                }
            }
        }
    }
}

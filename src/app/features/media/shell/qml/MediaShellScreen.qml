import QtQuick
import QtQuick.Controls
import Larkspen
import Larkspen.Theme
import Larkspen.Media
import Larkspen.Media.Gallery
import Larkspen.Media.Shell

// The Media branch: the NAS tabs, the section switch, the Photos shortcuts and the
// show-all switch above a body chosen by the section and the chosen NAS's gate. The
// desktop (from 1024 px) has no title bar; narrower windows get one that carries the
// Photos shortcuts. Media routes are pushed over this page.
MediaNasAutoRetry {
    id: screen
    objectName: "media-shell-screen"
    property var route: null
    property var router: LarkspenApp.router
    library: LarkspenApp.media
    readonly property bool desktop: width >= 1024
    readonly property string section: MediaSectionStore.section
    readonly property var gate: screen.library ? screen.library.gate
                                                 : ({ "loading": false, "offline": false, "cardName": "", "cardDeviceId": "", "appOnly": false })
    readonly property bool showsIncludeAll: section !== "collections"
    readonly property bool includeAllValue: section === "photos" ? shell.photosIncludeAll : shell.mediaIncludeAll
    readonly property string nasKey: screen.library && screen.library.effectiveNasId !== "" ? screen.library.effectiveNasId : "active"
    readonly property var sections: [{ value: "photos", label: "Photos" }, { value: "collections", label: "Collections" },
                                     { value: "videos", label: "Videos" }, { value: "audio", label: "Audio" }]

    function push(location, extra) {
        if (screen.router)
            screen.router.push(location, extra)
    }
    function openPlan(plan) {
        shell.openPlan(plan)
        if (!screen.router)
            return
        const path = plan.route === "video" ? screen.router.mediaVideoPath(plan.fileId)
                   : plan.route === "audio" ? screen.router.mediaAudioPath(plan.fileId)
                   : screen.router.mediaViewerPath(plan.fileId)
        screen.push(path)
    }
    // A long press on a timeline tile: the EXIF sheet of that photo.
    function showExif(fileId) {
        const item = LarkspenApp.gallery ? LarkspenApp.gallery.exifItem(fileId) : ({})
        if (item.name !== undefined)
            MediaSheets.showExifSheet(screen, item)
    }
    // A motion photo's companion video, the viewer scope left as it is.
    function playMotion(fileId) {
        if (screen.router)
            screen.push(screen.router.mediaVideoPath(fileId))
    }
    function openFolder(args) {
        if (screen.router && args && args.folderId !== undefined)
            screen.push(screen.router.mediaFolderPath(args.folderId), args)
    }

    MediaShellModel {
        id: shell
        objectName: "media-shell-model"
        library: screen.library
        gallery: LarkspenApp.gallery
        albums: LarkspenApp.albums
        // Then favourites, every folder's list and every folder row's list.
        onRecovered: LarkspenApp.reloadMediaListsAfterRecovery()
        onFoldersStale: LarkspenApp.invalidateMediaFolders()
    }
    MediaImageTargetSource {
        id: target
        library: screen.library
    }

    Rectangle {
        objectName: "media-shell-ground"
        anchors.fill: parent
        gradient: Gradient {
            GradientStop { position: 0; color: Theme.colors.background }
            GradientStop { position: 1; color: Theme.colors.surface }
        }
    }

    Component {
        id: photoActions
        Row {
            spacing: 4
            AppIconButton {
                objectName: "media-action-albums"
                icon: "photo_album"
                tooltip: "Albums"
                onTapped: screen.push("/media/albums")
            }
            AppIconButton {
                objectName: "media-action-map"
                icon: "map"
                tooltip: "Map"
                onTapped: screen.push("/media/map")
            }
        }
    }

    Column {
        id: top
        x: 24
        width: parent.width - 48
        topPadding: 16
        spacing: 12

        Item {
            objectName: "media-title-bar"
            visible: !screen.desktop
            width: parent.width
            height: visible ? 48 : 0
            AppIcon {
                id: titleIcon
                anchors.left: parent.left
                anchors.verticalCenter: parent.verticalCenter
                glyph: "photo_library"
            }
            AppText {
                objectName: "media-title"
                anchors.left: titleIcon.right
                anchors.leftMargin: 12
                anchors.right: titleActions.left
                anchors.rightMargin: 12
                anchors.verticalCenter: parent.verticalCenter
                text: "Media"
                textStyle: Theme.text.titleLarge
                maximumLineCount: 1
                elide: Text.ElideRight
            }
            Loader {
                id: titleActions
                objectName: "media-title-actions"
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                active: !screen.desktop && screen.section === "photos"
                sourceComponent: photoActions
            }
        }

        NasTabBar {
            objectName: "media-nas-tabs"
            width: parent.width
            entries: shell.tabs
            selectedId: shell.selectedTab
            onSelected: id => shell.chooseTab(id)
        }

        Item {
            id: sectionRow
            objectName: "media-section-row"
            // Beside the trailing controls the sections would shrink past reading
            // (a narrow window): the controls then take a line of their own below.
            readonly property bool stacked: trailing.width > 0
                                            && segmented.implicitWidth * 0.85 > width - trailing.width - 16
            width: parent.width
            height: stacked ? 88 : 40
            Item {
                id: segmentBox
                anchors.left: parent.left
                width: Math.max(0, parent.width - (sectionRow.stacked ? 0 : trailing.width + 16))
                height: 40
                AppSegmented {
                    id: segmented
                    objectName: "media-sections"
                    segments: screen.sections
                    selected: screen.section
                    // Scaled down to fit the room left of the trailing controls.
                    scale: implicitWidth > 0 ? Math.min(1, segmentBox.width / implicitWidth) : 1
                    transformOrigin: Item.Left
                    anchors.verticalCenter: parent.verticalCenter
                    onChanged: value => MediaSectionStore.section = value
                }
            }
            Row {
                id: trailing
                objectName: "media-section-trailing"
                anchors.right: parent.right
                y: (sectionRow.stacked ? 48 : 0) + (40 - height) / 2
                spacing: 8
                Loader {
                    objectName: "media-row-actions"
                    anchors.verticalCenter: parent.verticalCenter
                    active: screen.desktop && screen.section === "photos"
                    visible: active
                    sourceComponent: photoActions
                }
                AppText {
                    visible: screen.showsIncludeAll
                    anchors.verticalCenter: parent.verticalCenter
                    text: "Show all media"
                }
                Switch {
                    objectName: "media-include-all"
                    visible: screen.showsIncludeAll
                    anchors.verticalCenter: parent.verticalCenter
                    checked: screen.includeAllValue
                    onToggled: shell.setIncludeAll(screen.section, checked)
                }
            }
        }
    }

    Component {
        id: offlineCardComponent
        NasOfflineCard {
            objectName: "media-offline-card"
            name: screen.gate.cardName
            deviceId: screen.gate.cardDeviceId
            appOnly: screen.gate.appOnly
        }
    }

    MediaSectionBarInset {
        id: inset
        objectName: "media-body"
        anchors.top: top.bottom
        anchors.topMargin: 12
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        compact: false

        Loader {
            anchors.fill: parent
            anchors.leftMargin: 24
            anchors.rightMargin: 24
            sourceComponent: screen.gate.loading ? loadingBody
                             : screen.section === "collections" ? (screen.gate.offline ? collectionsOffline : collections)
                             : timeline
        }
    }

    Component {
        id: loadingBody
        Skeleton {
            objectName: "media-shell-skeleton"
            shape: "grid"
            count: 9
        }
    }

    Component {
        id: collectionsOffline
        Column {
            objectName: "collections-offline"
            Loader {
                id: card
                width: parent.width
                sourceComponent: offlineCardComponent
            }
            AppPullRefresh {
                width: parent.width
                height: parent.height - card.height
                refresh: function () { shell.invalidateSession() }
                ListView {
                    objectName: "collections-offline-list"
                    anchors.fill: parent
                    boundsBehavior: Flickable.DragAndOvershootBounds
                    model: 0
                    footer: Item { height: inset.value }
                }
            }
        }
    }

    Component {
        id: collections
        CollectionsScreen {
            folders: allFolders.folders
            client: target.client
            cacheScope: target.cacheScope
            bottomInset: inset.value
            onPushed: (location, extra) => screen.push(location, extra)
            onFolderRequested: args => screen.openFolder(args)
            MediaFoldersWatch {
                id: allFolders
                mediaClass: ""
            }
        }
    }

    Component {
        id: timeline
        MediaTimelineSection {
            mediaClass: screen.section
            media: shell.mediaController
            gallery: LarkspenApp.gallery
            folders: sectionFolders.folders
            gateOffline: screen.gate.offline
            offlineCard: offlineCardComponent
            memoriesCard: memories
            nasKey: screen.nasKey
            client: target.client
            cacheScope: target.cacheScope
            guest: !!screen.library && screen.library.isGuest
            bottomInset: inset.value
            refreshAction: function () { return shell.refresh(screen.section) }
            onOpenRequested: plan => screen.openPlan(plan)
            onFolderRequested: args => screen.openFolder(args)
            onExifRequested: id => screen.showExif(id)
            onPlayMotion: id => screen.playMotion(id)
            MediaFoldersWatch {
                id: sectionFolders
                mediaClass: screen.section
            }
        }
    }

    Component {
        id: memories
        MemoriesCard {}
    }
}

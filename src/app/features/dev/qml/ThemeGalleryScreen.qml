import QtQuick
import QtQuick.Controls.Basic as B
import Larkspen.Theme

// Developer page: the UI kit's components with sample data, in the current theme.
// Nothing here touches a NAS, the cloud or a stored setting.
Rectangle {
    id: screen
    objectName: "theme-gallery"
    color: Theme.tokens.canvas

    property var selectedMode: "system"
    property bool expanded: false
    readonly property real pad: width < 600 ? 16 : 32

    function openExampleModal() {
        return Modals.showAppModal(screen, exampleBody, "Example modal", { actions: [closeAction] })
    }

    Component {
        id: exampleBody
        AppText {
            text: "Dialog on wide screens, bottom sheet on phones."
            textStyle: Theme.text.bodyMedium
            wrapMode: Text.Wrap
        }
    }
    Component {
        id: closeAction
        SecondaryButton {
            property var modal: null
            objectName: "gallery-modal-close"
            label: "Close"
            onTapped: if (modal) modal.done(undefined)
        }
    }

    // App bar
    Rectangle {
        id: appBar
        objectName: "galleryAppBar"
        width: parent.width
        height: 64
        color: "transparent"
        z: 1
        AppText {
            x: screen.pad
            anchors.verticalCenter: parent.verticalCenter
            text: "Theme Gallery"
            textStyle: Theme.text.titleLarge
        }
        Rectangle {
            anchors.bottom: parent.bottom
            width: parent.width
            height: 1
            color: Theme.colors.outlineVariant
            opacity: flick.contentY > 0 ? 1 : 0
        }
    }

    Flickable {
        id: flick
        objectName: "galleryScroll"
        anchors.fill: parent
        anchors.topMargin: appBar.height
        contentWidth: width
        contentHeight: content.implicitHeight + 2 * screen.pad
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        B.ScrollBar.vertical: B.ScrollBar {}

        Column {
            id: content
            x: screen.pad
            y: screen.pad / 2
            width: flick.width - 2 * screen.pad
            spacing: 32

            GallerySection {
                title: "Buttons"
                Flow {
                    width: parent.width
                    spacing: 12
                    PrimaryButton { label: "Primary" }
                    SecondaryButton { label: "Secondary" }
                    DestructiveButton { label: "Destructive" }
                    AppTextButton { label: "Text" }
                    PrimaryButton { label: "Upload"; icon: "upload_rounded" }
                    PrimaryButton { label: "Busy"; busy: true }
                    SecondaryButton { label: "Disabled"; enabled: false }
                    AppIconButton { icon: "settings"; tooltip: "Settings" }
                    AppIconButton { icon: "refresh"; filled: true; tooltip: "Refresh" }
                }
                AppTextField {
                    objectName: "gallery-textfield"
                    width: Math.min(parent.width, 360)
                    label: "AppTextField"
                    hint: "Type something"
                }
            }

            GallerySection {
                title: "Segmented Control"
                AppSegmented {
                    objectName: "gallery-segmented"
                    segments: [{ value: "system", label: "System" }, { value: "light", label: "Light" },
                               { value: "dark", label: "Dark" }]
                    selected: screen.selectedMode
                    onChanged: value => screen.selectedMode = value
                }
            }

            GallerySection {
                title: "Typography"
                AppText { text: "Headline small"; textStyle: Theme.text.headlineSmall }
                AppText { text: "Title large"; textStyle: Theme.text.titleLarge }
                AppText { text: "Body medium"; textStyle: Theme.text.bodyMedium }
                Row {
                    spacing: 8
                    AppText { text: "Tabular"; textStyle: Theme.text.bodyMedium }
                    TabularText { objectName: "gallery-tabular"; text: "0123456789"; textStyle: Theme.text.bodyMedium }
                }
            }

            GallerySection {
                title: "Surfaces"
                Flow {
                    width: parent.width
                    spacing: 16
                    AppCard {
                        width: Math.min(parent.width, 280)
                        AppText { text: "AppCard"; textStyle: Theme.text.titleSmall }
                    }
                    AppCard {
                        objectName: "gallery-raised-card"
                        width: Math.min(parent.width, 280)
                        raised: true
                        tappable: true
                        AppText { text: "Raised, tappable card (hover me)"; textStyle: Theme.text.titleSmall }
                    }
                    SurfacePanel {
                        width: Math.min(parent.width, 280)
                        title: "SurfacePanel"
                        AppText {
                            width: parent.width
                            text: "An unbordered lifted panel."
                            textStyle: Theme.text.bodyMedium
                            color: Theme.colors.onSurfaceVariant
                            wrapMode: Text.Wrap
                        }
                    }
                }
                GallerySearchSample {}
            }

            GallerySection {
                title: "Interaction primitives"
                Row {
                    spacing: 12
                    AppBadge { count: 3; anchors.verticalCenter: parent.verticalCenter }
                    AppBadge { count: 128; anchors.verticalCenter: parent.verticalCenter }
                    StatusChip { label: "Danger"; tone: AppStatusTone.Danger; anchors.verticalCenter: parent.verticalCenter }
                    StatusChip { label: "Online"; tone: AppStatusTone.Info; anchors.verticalCenter: parent.verticalCenter }
                    StatusChip { label: "Direct"; tone: AppStatusTone.Direct; anchors.verticalCenter: parent.verticalCenter }
                    StatusDot { online: true; glow: true; anchors.verticalCenter: parent.verticalCenter }
                    StatusDot { online: false; anchors.verticalCenter: parent.verticalCenter }
                }
                Column {
                    width: Math.min(parent.width, 360)
                    spacing: 10
                    AppProgressBar { width: parent.width; value: 0.35; tone: AppStatusTone.Neutral }
                    AppProgressBar { width: parent.width; value: 0.70; tone: AppStatusTone.Warning }
                    AppProgressBar { width: parent.width; value: 0.90; tone: AppStatusTone.Danger }
                }
                StatusBanner {
                    width: Math.min(parent.width, 560)
                    icon: "cloud_off_rounded"
                    message: "Not saved yet: this change will upload when the NAS is back."
                    tone: AppStatusTone.Warning
                }
                GalleryPrimitivesMore {}
                Flow {
                    width: parent.width
                    spacing: 16
                    SecondaryButton {
                        objectName: "gallery-open-modal"
                        label: "Open modal"
                        onTapped: screen.openExampleModal()
                    }
                    RoundIconButton { icon: "add"; primary: true; tooltip: "Add" }
                    RoundIconButton { icon: "notifications_outlined"; badgeDot: true; tooltip: "Notifications" }
                    Item {
                        width: 26
                        height: 40
                        CollapseToggle { anchors.centerIn: parent }
                    }
                }
            }

            GallerySection {
                title: "Loading skeletons"
                Skeleton { shape: "line"; lineWidth: 180 }
                Skeleton { shape: "line"; lineWidth: 120 }
                Skeleton { shape: "grid"; count: 4; width: Math.min(parent.width, 320) }
            }

            GallerySection {
                title: "Empty state"
                SurfacePanel {
                    width: Math.min(parent.width, 480)
                    EmptyState {
                        width: parent.width
                        icon: "photo_library_outlined"
                        title: "No media yet"
                        message: "Photos and videos you back up will appear here."
                        comingSoon: true
                    }
                }
            }

            GalleryDataDisplay {}

            GallerySection {
                title: "Device cards"
                GalleryDeviceCards {}
                GalleryFileCards {}
                Row {
                    spacing: 16
                    AvatarMenu {
                        objectName: "gallery-avatar-menu"
                        name: "Ada Lovelace"
                        items: [{ label: "Profile", icon: "person_outline" }, { label: "Sign out", icon: "logout" }]
                        anchors.verticalCenter: parent.verticalCenter
                    }
                    AppAvatar { name: "Grace Hopper"; radius: 28; editable: true }
                    AppAvatar { name: "Alan Turing"; radius: 28; busy: true }
                    IconAvatar { icon: "folder_rounded"; square: true; anchors.verticalCenter: parent.verticalCenter }
                    IconAvatar { icon: "dns_rounded"; tint: Theme.colors.secondary; anchors.verticalCenter: parent.verticalCenter }
                }
            }

            GallerySection {
                title: "Palette roles"
                Flow {
                    width: parent.width
                    spacing: 8
                    GallerySwatch { swatch: Theme.colors.primary; label: "Primary" }
                    GallerySwatch { swatch: Theme.colors.primaryContainer; label: "Primary ctr" }
                    GallerySwatch { swatch: Theme.colors.onPrimaryContainer; label: "On prim ctr" }
                    GallerySwatch { swatch: Theme.colors.surface; label: "Surface" }
                    GallerySwatch { swatch: Theme.colors.surfaceContainerHigh; label: "Surf high" }
                    GallerySwatch { swatch: Theme.colors.errorContainer; label: "Error ctr" }
                }
            }

            GallerySection {
                title: "Status colors"
                Flow {
                    width: parent.width
                    spacing: 8
                    GallerySwatch { swatch: Theme.status.success; label: "Success" }
                    GallerySwatch { swatch: Theme.status.successContainer; label: "Success ctr" }
                    GallerySwatch { swatch: Theme.status.warning; label: "Warning" }
                    GallerySwatch { swatch: Theme.status.warningContainer; label: "Warning ctr" }
                    GallerySwatch { swatch: Theme.status.info; label: "Info" }
                    GallerySwatch { swatch: Theme.colors.error; label: "Error" }
                }
            }

            GallerySection {
                title: "Phone backup"
                Row {
                    spacing: 8
                    AppText { text: "Photos backed up:"; textStyle: Theme.text.bodyMedium }
                    MockValue { text: "1,284"; textStyle: Theme.text.bodyMedium }
                }
                GalleryPhoneBackup {}
                GalleryBackupRows {}
                MockLegend {}
            }

            GallerySignIn {}

            GallerySheets {}

            GalleryPlayers {}

            GalleryKit2 {}

            GallerySection {
                title: "Elevation"
                Flow {
                    width: parent.width
                    spacing: 32
                    topPadding: 8
                    bottomPadding: 16
                    GalleryShadowDemo { label: "Raised"; shadows: Theme.shadows.raised }
                    GalleryShadowDemo { label: "Overlay"; shadows: Theme.shadows.overlay }
                    GalleryShadowDemo { label: "Card"; shadows: Theme.shadows.card }
                    GalleryShadowDemo { label: "Hero"; shadows: Theme.shadows.hero }
                }
            }

            GallerySection {
                title: "Motion"
                SecondaryButton {
                    objectName: "gallery-motion-toggle"
                    label: screen.expanded ? "Collapse" : "Expand"
                    onTapped: screen.expanded = !screen.expanded
                }
                Rectangle {
                    objectName: "gallery-motion-box"
                    width: screen.expanded ? parent.width : 96
                    height: screen.expanded ? 96 : 48
                    radius: 12
                    color: Theme.colors.primaryContainer
                    Behavior on width { NumberAnimation { duration: Theme.slow; easing.type: Easing.OutCubic } }
                    Behavior on height { NumberAnimation { duration: Theme.slow; easing.type: Easing.OutCubic } }
                }
            }
        }
    }
}

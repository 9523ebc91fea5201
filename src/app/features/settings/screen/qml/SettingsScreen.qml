import QtQuick
import QtQuick.Controls.Basic as B
import QtQuick.Layouts
import Larkspen
import Larkspen.Theme
import Larkspen.Mount
import Larkspen.Shell
import Larkspen.Update
import Larkspen.NasRemoval
import Larkspen.Settings.Cards
import Larkspen.Settings.Profile

// The "/settings" branch: the user's own settings and, for an administrator of the
// active NAS, the ways into administration. It keeps nothing of its own: the settings
// controller's state (watching it starts its load), the screen model's derived values.
Item {
    id: page
    objectName: "settings-screen"

    property var route: null
    readonly property var settings: LarkspenApp.settings
    readonly property var sstate: settings ? settings.state : null
    readonly property var model: LarkspenApp.settingsScreen(page)
    readonly property var router: LarkspenApp.router
    readonly property var profile: sstate ? sstate.profile : ({})
    readonly property var adminRole: sstate ? sstate.isAdminRole : null
    readonly property bool roleFromCache: !!sstate && sstate.isAdminRoleFromCache
    readonly property bool admin: adminRole === true
    readonly property bool loading: !sstate || sstate.isLoading
    // The narrow layout with its app bar: a mobile width class, which this build
    // never reports; tests force it.
    property bool forceMobile: false
    readonly property bool mobile: forceMobile || Responsive.isMobile(Window.width > 0 ? Window.width : width)

    function push(location) {
        if (page.router)
            page.router.push(location)
    }

    Rectangle {
        anchors.fill: parent
        gradient: Gradient {
            GradientStop { position: 0; color: Theme.tokens.canvas }
            GradientStop { position: 1; color: Theme.colors.surface }
        }
    }

    // The first load: one tile-shaped placeholder.
    Skeleton {
        objectName: "settings-loading"
        visible: page.loading
        anchors.centerIn: parent
        width: Math.min(parent.width - 48, 480)
        height: 160
        shape: "tile"
        count: 1
    }

    Rectangle {
        id: appBar
        objectName: "settings-app-bar"
        visible: page.mobile && !page.loading
        width: parent.width
        height: visible ? 56 : 0
        color: Theme.colors.surface
        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 16
            anchors.rightMargin: 8
            spacing: 12
            AppLogoIcon {
                size: 24
            }
            AppText {
                Layout.fillWidth: true
                text: "Settings"
                textStyle: Theme.text.titleLarge
            }
            MobileTopActions {}
        }
    }

    B.ScrollView {
        id: scroller
        objectName: "settings-list"
        visible: !page.loading
        anchors.fill: parent
        anchors.topMargin: appBar.height
        contentWidth: availableWidth

        Item {
            width: scroller.availableWidth
            implicitHeight: content.implicitHeight + 48

            Column {
                id: content
                width: Math.min(parent.width - 48, 1280)
                x: Math.max(24, (parent.width - width) / 2)
                y: 24
                spacing: 16

                AppText {
                    objectName: "settings-heading"
                    visible: !page.mobile
                    text: "Settings"
                    textStyle: Theme.text.headlineSmall
                }

                // Wide: two equal columns, top-aligned; narrow: one, in its own order.
                RowLayout {
                    visible: !page.mobile
                    width: parent.width
                    spacing: 16
                    ColumnLayout {
                        id: leftColumn
                        objectName: "settings-left-column"
                        Layout.fillWidth: true
                        Layout.preferredWidth: 1
                        Layout.alignment: Qt.AlignTop
                        spacing: 16
                    }
                    ColumnLayout {
                        id: rightColumn
                        objectName: "settings-right-column"
                        Layout.fillWidth: true
                        Layout.preferredWidth: 1
                        Layout.alignment: Qt.AlignTop
                        spacing: 16
                    }
                }
                ColumnLayout {
                    id: oneColumn
                    objectName: "settings-one-column"
                    visible: page.mobile
                    width: parent.width
                    spacing: 16
                }
            }
        }
    }

    // The cards, each made once and placed into the column the layout asks for.
    readonly property var leftOrder: [profileCard, appearanceCard, syncCard, e2eeSlot, studioSlot, notificationsSlot,
        aboutCard, logoutCard, resetCard, forgetCard, versionCard]
    readonly property var rightOrder: [adminCard, featureCard, backupCard, reportsCard, ssoCard, apkNotice, updateCard,
        webDavSlot, totpSlot, mountTile]
    readonly property var mobileOrder: [profileCard, adminCard, featureCard, backupCard, reportsCard, ssoCard,
        apkNotice, updateCard, appearanceCard, syncCard, e2eeSlot, studioSlot, notificationsSlot, totpSlot, webDavSlot,
        mountTile, aboutCard, logoutCard, resetCard, forgetCard, versionCard]

    function place() {
        const orders = page.mobile ? [[page.mobileOrder, oneColumn]] : [[page.leftOrder, leftColumn],
                                                                        [page.rightOrder, rightColumn]]
        for (const [order, column] of orders) {
            for (const card of order) {
                card.parent = column
                card.Layout.fillWidth = true
            }
        }
    }
    onMobileChanged: place()
    Component.onCompleted: place()

    component NavCard: AppCard {
        id: nav
        property string icon
        property string title
        property string subtitle
        tappable: true
        implicitHeight: navRow.implicitHeight + 2 * inset
        RowLayout {
            id: navRow
            width: parent.width
            spacing: 12
            IconAvatar {
                icon: nav.icon
                square: true
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2
                AppText {
                    Layout.fillWidth: true
                    text: nav.title
                    textStyle: Theme.text.titleSmall
                    elide: Text.ElideRight
                }
                AppText {
                    Layout.fillWidth: true
                    text: nav.subtitle
                    textStyle: Theme.text.bodySmall
                    color: Theme.colors.onSurfaceVariant
                    wrapMode: Text.WordWrap
                }
            }
            AppIcon {
                glyph: "chevron_right"
                color: Theme.colors.onSurfaceVariant
            }
        }
    }

    component DangerCard: AppCard {
        id: danger
        property string title
        property string text
        property string buttonLabel
        property string buttonKey
        signal action()
        implicitHeight: dangerColumn.implicitHeight + 2 * inset
        ColumnLayout {
            id: dangerColumn
            width: parent.width
            spacing: 8
            AppText {
                text: danger.title
                textStyle: Theme.text.titleMedium
                color: Theme.colors.error
            }
            AppText {
                Layout.fillWidth: true
                visible: danger.text !== ""
                text: danger.text
                wrapMode: Text.WordWrap
                color: Theme.colors.onSurfaceVariant
            }
            DestructiveButton {
                objectName: danger.buttonKey
                label: danger.buttonLabel
                onTapped: danger.action()
            }
        }
    }

    // The licence page, over every page (its model goes with the modal's body).
    function openLicences() {
        const win = page.Window.window
        const host = win && win.contentItem ? win.contentItem : page
        Modals.showAppModal(host, licencesBody, "Open-source licences", {})
    }
    Component {
        id: licencesBody
        OpenSourceLicencesBody {
            id: licences
            content: page.model ? page.model.licences(licences) : null
        }
    }

    component AboutRow: Item {
        id: row
        property string title
        property string subtitle
        property string trailingIcon
        property bool tappable: true
        signal tapped()
        implicitHeight: rowLayout.implicitHeight + 16
        Rectangle {
            anchors.fill: parent
            radius: 8
            color: Theme.tokens.hover
            visible: row.tappable && rowHover.hovered
        }
        RowLayout {
            id: rowLayout
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            anchors.leftMargin: 8
            anchors.rightMargin: 8
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2
                AppText {
                    Layout.fillWidth: true
                    text: row.title
                    textStyle: Theme.text.bodyLarge
                }
                AppText {
                    objectName: row.objectName + "-subtitle"
                    Layout.fillWidth: true
                    visible: row.subtitle !== ""
                    text: row.subtitle
                    textStyle: Theme.text.bodySmall
                    color: Theme.colors.onSurfaceVariant
                    wrapMode: Text.WordWrap
                }
            }
            AppIcon {
                visible: row.trailingIcon !== ""
                glyph: row.trailingIcon
                color: Theme.colors.onSurfaceVariant
            }
        }
        HoverHandler {
            id: rowHover
            enabled: row.tappable
            cursorShape: Qt.PointingHandCursor
        }
        TapHandler {
            enabled: row.tappable
            onTapped: row.tapped()
        }
    }

    // The cards of their own modules (Larkspen.Settings.Cards, Larkspen.Settings.Profile).
    E2eeSettingsCard { id: e2eeSlot }
    StudioProfileCard { id: studioSlot }
    NotificationPrefsCard { id: notificationsSlot }
    WebDavTokensCard { id: webDavSlot }
    TotpCard { id: totpSlot }

    AppCard {
        id: profileCard
        objectName: "settings-profile-card"
        tappable: true
        implicitHeight: profileRow.implicitHeight + 2 * inset
        onTapped: page.push("/settings/profile")
        RowLayout {
            id: profileRow
            width: parent.width
            spacing: 16
            AppAvatar {
                name: page.profile.displayName || ""
                imageUrl: page.profile.avatarUrl || ""
                radius: 28
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 4
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 8
                    AppText {
                        objectName: "settings-profile-name"
                        Layout.fillWidth: true
                        text: page.profile.displayName || ""
                        textStyle: Theme.text.titleMedium
                        elide: Text.ElideRight
                        maximumLineCount: 1
                    }
                    StatusChip {
                        objectName: "settings-role-chip"
                        label: page.model ? page.model.roleChipLabel(page.adminRole, page.roleFromCache) : ""
                        tone: page.model ? page.model.roleChipTone(page.adminRole, page.roleFromCache)
                                         : AppStatusTone.Info
                    }
                }
                AppText {
                    Layout.fillWidth: true
                    text: page.profile.email || ""
                    color: Theme.colors.onSurfaceVariant
                    elide: Text.ElideRight
                }
            }
            AppIcon {
                glyph: "chevron_right"
                color: Theme.colors.onSurfaceVariant
            }
        }
    }

    AppCard {
        id: appearanceCard
        objectName: "settings-appearance-card"
        implicitHeight: appearanceColumn.implicitHeight + 2 * inset
        ColumnLayout {
            id: appearanceColumn
            width: parent.width
            spacing: 12
            AppText {
                text: "Appearance"
                textStyle: Theme.text.titleMedium
            }
            AppText {
                text: "Theme Mode"
                color: Theme.colors.onSurfaceVariant
            }
            AppSegmented {
                objectName: "theme-toggle"
                segments: [{ "value": 0, "label": "System" }, { "value": 1, "label": "Light" },
                    { "value": 2, "label": "Dark" }]
                selected: LarkspenApp.themeMode ? LarkspenApp.themeMode.state.mode : 0
                onChanged: value => LarkspenApp.themeMode.setModeIndex(value)
            }
        }
    }

    NavCard {
        id: syncCard
        objectName: "settings-sync-card"
        visible: !!page.model && page.model.desktopPlatform
        icon: "sync"
        title: "Desktop Sync"
        subtitle: "Keep a folder on this device in step with the NAS"
        onTapped: page.push("/settings/sync")
    }

    NavCard {
        id: adminCard
        objectName: "settings-admin-card"
        visible: page.admin
        icon: "admin_panel_settings"
        title: "Admin Panel"
        subtitle: "Manage members, drives, and scheduled tasks"
        onTapped: page.push("/settings/admin")
    }
    NavCard {
        id: featureCard
        objectName: "settings-feature-report-card"
        visible: page.admin
        icon: "checklist"
        title: "Feature Progress"
        subtitle: "What is ready, what is being built, what is planned"
        onTapped: page.push("/settings/feature-report")
    }
    NavCard {
        id: backupCard
        objectName: "settings-backup-restore-card"
        visible: page.admin
        icon: "backup"
        title: "Backup & Restore"
        subtitle: "Schedule backups and restore the device from one"
        onTapped: page.push("/settings/admin/backup")
    }
    NavCard {
        id: reportsCard
        objectName: "settings-reports-card"
        visible: page.admin
        icon: "insights"
        title: "Usage Reports"
        subtitle: "Storage, activity, and system trends over time"
        onTapped: page.push("/settings/admin/reports")
    }
    NavCard {
        id: ssoCard
        objectName: "settings-sso-admin-card"
        visible: page.admin
        icon: "badge"
        title: "Single Sign-On"
        subtitle: "Let people sign in with an existing work account"
        onTapped: page.push("/settings/admin/sso")
    }

    ApkUpdateNotice {
        id: apkNotice
    }
    UpdateCard {
        id: updateCard
        visible: page.admin
    }

    MountStatusTile {
        id: mountTile
        visible: !!page.model && page.model.desktopPlatform
        controller: LarkspenApp.mount
    }

    AppCard {
        id: aboutCard
        objectName: "settings-about-card"
        implicitHeight: aboutColumn.implicitHeight + 2 * inset
        ColumnLayout {
            id: aboutColumn
            width: parent.width
            spacing: 4
            AppText {
                text: "About Larkspen"
                textStyle: Theme.text.titleMedium
            }
            AboutRow {
                objectName: "settings-report-problem"
                Layout.fillWidth: true
                visible: !!page.model && page.model.reportProblemShown
                title: "Report a problem"
                subtitle: "Sends a screenshot, redacted logs and device details"
                onTapped: if (LarkspenApp.bugReport) LarkspenApp.bugReport.requestOpen()
            }
            AboutRow {
                objectName: "settings-p2p-stats"
                Layout.fillWidth: true
                tappable: false
                title: "Direct connections"
                subtitle: page.model ? page.model.p2pStatsText : ""
            }
            AboutRow {
                objectName: "settings-privacy-policy"
                Layout.fillWidth: true
                title: "Privacy policy"
                trailingIcon: "open_in_new"
                onTapped: if (page.model) page.model.openPrivacyPolicy()
            }
            AboutRow {
                objectName: "settings-open-source-licences"
                Layout.fillWidth: true
                title: "Open-source licences"
                onTapped: page.openLicences()
            }
        }
    }

    DangerCard {
        id: logoutCard
        objectName: "settings-logout-card"
        title: "Sign Out"
        buttonLabel: "Sign Out"
        buttonKey: "settings-logout-btn"
        // Through the logout gate: unsynced offline edits first.
        onAction: LarkspenApp.shell.logOut()
    }
    DangerCard {
        id: resetCard
        objectName: "settings-reset-card"
        visible: page.admin
        title: "Reset This Device"
        text: "Remove every account and start over as a new device"
        buttonLabel: "Reset"
        buttonKey: "settings-reset-btn"
        onAction: NasRemovalFlows.showResetDeviceFlow(page)
    }
    DangerCard {
        id: forgetCard
        objectName: "settings-forget-nas-card"
        visible: !!page.model && page.model.forgetCardShown
        title: "Forget a NAS"
        text: "Remove an unreachable NAS from your account without touching the device"
        buttonLabel: "Forget"
        buttonKey: "settings-forget-nas-btn"
        onAction: NasRemovalFlows.showForgetNasFlow(page)
    }

    AppCard {
        id: versionCard
        objectName: "settings-version-card"
        implicitHeight: versionRow.implicitHeight + 2 * inset
        RowLayout {
            id: versionRow
            width: parent.width
            AppText {
                Layout.fillWidth: true
                text: "App Version"
                textStyle: Theme.text.titleMedium
            }
            AppText {
                objectName: "settings-version-value"
                text: page.model ? page.model.versionText : "—"
                color: Theme.colors.onSurfaceVariant
            }
        }
    }
}

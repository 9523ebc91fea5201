import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Larkspen
import Larkspen.Dev
import Larkspen.Auth
import Larkspen.Drives
import Larkspen.Files
import Larkspen.AccountDeletion
import Larkspen.Auth.Phone
import Larkspen.Auth.Totp
import Larkspen.Auth.Profile
import Larkspen.Viewer
import Larkspen.MediaCarousel
import Larkspen.MediaAlbums
import Larkspen.PdfViewer
import Larkspen.Mount
import Larkspen.Settings.Screen
import Larkspen.VideoPlayer
import Larkspen.AudioPlayer
import Larkspen.Media.Shell
import Larkspen.Media.Favourites
import Larkspen.Media.Folder
import Larkspen.Media.Map
import Larkspen.ShareLanding
import Larkspen.SharingScreen
import Larkspen.SharingTrash
import Larkspen.Discovery
import Larkspen.Setup
import Larkspen.Claim
import Larkspen.PhoneBackup
import Larkspen.Offline
import Larkspen.Sync
import Larkspen.E2ee
import Larkspen.Dashboard
import Larkspen.Admin
import Larkspen.Admin.Sso
import Larkspen.Admin.Backup
import Larkspen.Admin.Reports
import Larkspen.Admin.Logs
import Larkspen.Settings.Profile
import Larkspen.Settings.FeatureReport
import Larkspen.SharingMembers

// The router's view: a StackView per shell branch inside a StackLayout, and the
// top-level pages above it in a StackView of their own. It only mirrors the
// router's stacks (pages stay alive while their entry is on a stack); a pop first
// asks the page shown through allowPop().
Item {
    id: view
    objectName: "routerView"

    // The application's router (LarkspenApp.router); tests hand in their own.
    property var router: null
    // The pages that have landed, by page name; every other route shows a placeholder.
    property var pages: ({
            "ThemeGalleryScreen": galleryPage,
            "LoginScreen": loginPage,
            "DashboardScreen": dashboardPage,
            "SplashScreen": splashPage,
            "NasDrivesScreen": drivesPage,
            "FilesScreen": filesPage,
            "DeleteAccountScreen": deleteAccountPage,
            // discovery
            "DiscoveryScreen": discoveryPage,
            "DeviceConnectScreen": deviceConnectPage,
            "DesktopSetupScreen": desktopSetupPage,
            "PiSetupScreen": piSetupPage,
            "QrScanScreen": qrScanPage,
            "RecoveryRoute": recoveryPage,
            // Sign-in steps.
            "OtpScreen": otpPage,
            "PhoneVerificationScreen": phoneVerificationPage,
            "ProfileCompletionScreen": profileCompletionPage,
            "TotpSetupScreen": totpSetupPage,
            "TotpVerifyScreen": totpVerifyPage,
            // Files the operating system handed over.
            "LocalOpenScreen": localOpenPage,
            // image carousel
            "ImageCarouselScreen": imageCarouselPage,
            // albums
            "AlbumsScreen": albumsPage,
            "AlbumDetailScreen": albumDetailPage,
            // PDF viewer
            "PdfViewerScreen": pdfViewerPage,
            // video screen
            "VideoPlayerScreen": videoPlayerPage,
            // audio screen
            "AudioPlayerScreen": audioPlayerPage,
            // media shell
            "MediaShellScreen": mediaShellPage,
            // favourites and folder media
            "FavouritesScreen": favouritesPage,
            "FolderMediaScreen": folderMediaPage,
            // photo map
            "MapScreen": mapPage,
            // share landing
            "ShareLandingScreen": shareLandingPage,
            // sharing screen
            "SharedWithMeScreen": sharedWithMePage,
            "ShareAnalyticsScreen": shareAnalyticsPage,
            // trash screen
            "TrashScreen": trashPage,
            // backup screens
            "BackupsScreen": backupsPage,
            "OfflineFilesScreen": offlineFilesPage,
            "OfflineRetentionScreen": offlineRetentionPage,
            "AlbumPickerScreen": albumPickerPage,
            "DestinationScreen": destinationPage,
            // sync screens
            "SyncStatusScreen": syncStatusPage,
            "SyncPairsScreen": syncPairsPage,
            // encryption set-up and phone recovery
            "E2eeSetupScreen": e2eeSetupPage,
            "E2eePhoneRecoveryScreen": e2eePhoneRecoveryPage,
            "SelectiveSyncPickerScreen": selectiveSyncPickerPage,
            "SyncConflictsScreen": syncConflictsPage,
            "FolderHandoffScreen": folderHandoffPage,
            "BackupDetailScreen": backupDetailPage,
            "ReviewDeletedScreen": reviewDeletedPage,
            "LeftOutScreen": leftOutPage,
            // settings screen
            "AdminPanelScreen": adminPanelPage,
            "BugReportDetailScreen": bugReportDetailPage,
            "InviteLinkScreen": inviteLinkPage,
            "SsoAdminScreen": ssoAdminPage,
            "BackupScreen": backupAdminPage,
            "ReportsScreen": reportsPage,
            "ProfileScreen": profilePage,
            "BackendFrontendReportScreen": featureReportPage,
            "SettingsScreen": settingsPage
        })

    // The frame around the branches while the shell shows (the sidebar and the top
    // bar; it has a pageHost the branches go into). None: the branches alone.
    property Component shellFrame: null
    readonly property bool shellShown: root.length > 0 && root[0].kind === "shell"
    readonly property var root: router ? router.rootStack : []

    // The page shown now (the top of the root pages, else of the current branch).
    function currentPage() {
        if (rootPages.depth > 0)
            return rootPages.currentItem;
        const branch = branchViews.itemAt(router ? router.currentBranch : 0);
        return branch ? branch.currentItem : null;
    }

    // Asked by the router before every pop.
    function allowPop() {
        const page = currentPage();
        return !page || page.allowPop();
    }

    function componentFor(entry) {
        if (entry.kind === "error")
            return errorPage;
        return pages[entry.page] || placeholderPage;
    }

    // Keeps the entries both sides share, pops the rest and pushes what is new.
    function mirror(stack, entries) {
        let keep = 0;
        while (keep < stack.depth && keep < entries.length && stack.get(keep, StackView.DontLoad).entry.key === entries[keep].key)
            ++keep;
        if (keep === stack.depth && keep === entries.length)
            return;
        if (keep === 0)
            stack.clear(StackView.Immediate);
        else if (stack.depth > keep)
            stack.pop(stack.get(keep - 1, StackView.DontLoad), StackView.Immediate);
        for (let i = keep; i < entries.length; ++i)
            stack.push(pageHost, {
                    "entry": entries[i],
                    "content": componentFor(entries[i])
                }, StackView.Immediate);
    }

    function sync() {
        if (!router)
            return;
        // Read here, not through the bindings above: they may not have updated yet.
        const branches = router.branchStacks;
        const entries = router.rootStack;
        for (let i = 0; i < branchViews.count; ++i)
            mirror(branchViews.itemAt(i), branches[i]);
        const shell = entries.length > 0 && entries[0].kind === "shell";
        mirror(rootPages, shell ? entries.slice(1) : entries);
    }

    Loader {
        id: shellFrame
        objectName: "routerShellFrame"
        anchors.fill: parent
        active: view.shellFrame !== null && view.shellShown
        sourceComponent: view.shellFrame
    }

    StackLayout {
        id: shell
        objectName: "routerShell"
        parent: shellFrame.item ? shellFrame.item.pageHost : view
        anchors.fill: parent
        visible: view.shellShown
        currentIndex: view.router ? view.router.currentBranch : 0

        Repeater {
            id: branchViews
            model: 6
            StackView {
                objectName: "routerBranch" + index
            }
        }
    }

    StackView {
        id: rootPages
        objectName: "routerRootPages"
        anchors.fill: parent
        visible: depth > 0
    }

    Connections {
        // The router reads undefined while the window is torn down.
        target: view.router || null
        function onStacksChanged() {
            view.sync();
        }
    }

    Shortcut {
        sequences: [StandardKey.Back, "Alt+Left"]
        onActivated: if (view.router) view.router.pop()
    }

    onRouterChanged: {
        if (router) {
            router.setPopGuardObject(view);
            sync();
        }
    }
    Component.onCompleted: sync()
    Component {
        id: adminPanelPage
        AdminPanelScreen {}
    }
    Component {
        id: bugReportDetailPage
        BugReportDetailScreen {}
    }
    Component {
        id: inviteLinkPage
        InviteLinkScreen {}
    }

    // Every stack entry: the route's page, given the entry as `route`.
    Component {
        id: pageHost
        Item {
            id: host
            property var entry
            property Component content
            objectName: "route:" + entry.page
            // The page may refuse a pop with canPop() returning false.
            function allowPop() {
                const page = loader.item;
                return !page || typeof page.canPop !== "function" || page.canPop();
            }
            Loader {
                id: loader
                anchors.fill: parent
                sourceComponent: host.content
                onLoaded: if (item.hasOwnProperty("route")) item.route = host.entry
            }
        }
    }

    Component {
        id: placeholderPage
        RoutePlaceholderPage {}
    }
    Component {
        id: errorPage
        RouteErrorPage {
            router: view.router
        }
    }
    Component {
        id: galleryPage
        ThemeGalleryScreen {}
    }
    Component {
        id: loginPage
        LoginScreen {}
    }
    Component {
        id: dashboardPage
        DashboardScreen {}
    }
    Component {
        id: splashPage
        SplashScreen {}
    }
    Component {
        id: drivesPage
        NasDrivesScreen {}
    }
    Component {
        id: deleteAccountPage
        DeleteAccountScreen {}
    }
    Component {
        id: discoveryPage
        DiscoveryScreen {}
    }
    Component {
        id: recoveryPage
        RecoveryScreen {}
    }
    Component {
        id: deviceConnectPage
        DeviceConnectScreen {}
    }
    // set-up wizards
    Component {
        id: desktopSetupPage
        DesktopSetupScreen {}
    }
    Component {
        id: piSetupPage
        PiSetupScreen {}
    }
    Component {
        id: qrScanPage
        QrScanScreen {}
    }
    // Sign-in steps.
    Component {
        id: otpPage
        OtpScreen {}
    }
    Component {
        id: phoneVerificationPage
        PhoneVerificationScreen {}
    }
    Component {
        id: profileCompletionPage
        ProfileCompletionScreen {}
    }
    Component {
        id: totpSetupPage
        TotpSetupScreen {}
    }
    Component {
        id: totpVerifyPage
        TotpVerifyScreen {}
    }
    Component {
        id: localOpenPage
        LocalOpenScreen {
            router: view.router
            app: LarkspenApp
        }
    }
    Component {
        id: filesPage
        FilesScreen {}
    }
    // image carousel
    Component {
        id: imageCarouselPage
        ImageCarouselScreen {}
    }
    // media shell
    Component {
        id: mediaShellPage
        MediaShellScreen {}
    }
    // favourites and folder media
    Component {
        id: favouritesPage
        FavouritesScreen {}
    }
    Component {
        id: folderMediaPage
        FolderMediaScreen {}
    }
    // video screen
    Component {
        id: videoPlayerPage
        VideoPlayerScreen {}
    }
    // audio screen
    Component {
        id: audioPlayerPage
        AudioPlayerScreen {}
    }
    // PDF viewer
    Component {
        id: pdfViewerPage
        PdfViewerScreen {}
    }
    // albums
    Component {
        id: albumsPage
        AlbumsScreen {}
    }
    Component {
        id: albumDetailPage
        AlbumDetailScreen {}
    }
    // settings screen
    Component {
        id: settingsPage
        SettingsScreen {}
    }
    // single-sign-on administration, profile screen
    Component {
        id: ssoAdminPage
        SsoAdminScreen {}
    }
    Component {
        id: backupAdminPage
        BackupScreen {}
    }
    Component {
        id: reportsPage
        ReportsScreen {}
    }
    Component {
        id: profilePage
        ProfileScreen {}
    }
    Component {
        id: featureReportPage
        BackendFrontendReportScreen {}
    }
    // photo map
    Component {
        id: mapPage
        MapScreen {}
    }
    // share landing
    Component {
        id: shareLandingPage
        ShareLandingScreen {}
    }
    // sharing screen
    Component {
        id: sharedWithMePage
        SharedWithMeScreen {}
    }
    Component {
        id: shareAnalyticsPage
        ShareAnalyticsRoute {}
    }
    Component {
        id: trashPage
        TrashScreen {}
    }
    // backup screens
    Component {
        id: backupsPage
        BackupsScreen {}
    }
    // offline screens
    Component {
        id: offlineFilesPage
        OfflineFilesScreen {}
    }
    Component {
        id: offlineRetentionPage
        OfflineRetentionScreen {}
    }
    Component {
        id: albumPickerPage
        AlbumPickerScreen {}
    }
    Component {
        id: destinationPage
        DestinationScreen {}
    }
    Component {
        id: folderHandoffPage
        FolderHandoffScreen {}
    }
    Component {
        id: backupDetailPage
        BackupDetailScreen {}
    }
    Component {
        id: reviewDeletedPage
        ReviewDeletedScreen {}
    }
    Component {
        id: leftOutPage
        LeftOutScreen {}
    }
    // sync screens
    Component {
        id: syncStatusPage
        SyncStatusScreen {}
    }
    Component {
        id: syncPairsPage
        SyncPairsScreen {}
    }
    // encryption set-up and phone recovery
    Component {
        id: e2eeSetupPage
        E2eeSetupScreen {}
    }
    Component {
        id: e2eePhoneRecoveryPage
        E2eePhoneRecoveryScreen {}
    }
    Component {
        id: selectiveSyncPickerPage
        SelectiveSyncPicker {}
    }
    Component {
        id: syncConflictsPage
        SyncConflictsRoute {}
    }
}

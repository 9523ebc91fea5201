import QtQuick
import Larkspen
import Larkspen.Theme
import Larkspen.Search
import Larkspen.Shell
import Larkspen.Audio.SongBar

// The frame around the shell's six branches: the sidebar and, beside it, the top bar
// over the current page (centred under 1280 px), with the local-song bar below. The
// router's view puts the branch stacks into pageHost. Ctrl+K and Meta+K open the
// search overlay, scoped to the folder on screen.
FocusScope {
    id: shell
    objectName: "app-shell"
    focus: true

    property var router: LarkspenApp.router
    // The file browser's state (its current folder scopes the search).
    property var filesState: LarkspenApp.files ? LarkspenApp.files.state : null
    readonly property var controller: LarkspenApp.shell
    // The sidebar's width change is animated (tests turn it off to read the end state).
    property bool animated: true
    readonly property var animations: [sidebarAnimation, toggleAnimation]
    // Where the branch pages go.
    readonly property alias pageHost: pageHost
    readonly property alias searchOverlay: searchOverlay

    readonly property bool desktop: Responsive.isDesktop(width)
    readonly property bool collapsed: desktop && controller.sidebarCollapsed
    readonly property real sidebarWidth: (!desktop || collapsed) ? 72 : 232
    readonly property int currentBranch: router ? router.currentBranch : 0
    readonly property string currentPath: {
        const location = router ? router.location : "/";
        const cut = location.search(/[?#]/);
        return cut < 0 ? location : location.substring(0, cut);
    }
    readonly property bool backShown: controller.showsBack(currentPath, currentBranch)

    // Another branch keeps its stack; the branch on screen goes back to its root.
    function goBranch(branch) {
        if (router)
            router.goBranch(branch, branch === currentBranch);
    }
    function back() {
        if (router)
            router.pop();
    }
    function searchScope() {
        return LarkspenApp.search.scopeFor(currentPath, filesState ? filesState.currentFolderId : "");
    }
    function openSearch() {
        if (!searchOverlay.opened)
            searchOverlay.openScoped(searchScope());
    }

    // The branch on screen, for the pages that ask whether they are shown: published
    // once the frame is drawn.
    function publishBranch() {
        KitServices.atEndOfFrame(shell, function () {
            if (shell.router)
                shell.controller.setActiveBranch(shell.router.currentBranch);
        });
    }
    onCurrentBranchChanged: publishBranch()
    Component.onCompleted: {
        controller.setShellShown(true);
        publishBranch();
    }
    Component.onDestruction: controller.setShellShown(false)

    // The search wins over a focused text field's own Ctrl+K (delete to end of line).
    ShortcutClaim {
        sequences: searchKeys.sequences
    }
    Shortcut {
        id: searchKeys
        sequences: ["Ctrl+K", "Meta+K"]
        context: Qt.WindowShortcut
        onActivated: shell.openSearch()
    }

    Rectangle {
        anchors.fill: parent
        color: Theme.tokens.canvas
    }

    Column {
        anchors.fill: parent
        Row {
            id: layout
            width: parent.width
            height: parent.height - songBar.height

            Sidebar {
                id: sidebar
                height: parent.height
                width: shell.sidebarWidth
                expanded: shell.desktop && !shell.collapsed
                currentBranch: shell.currentBranch
                controller: shell.controller
                router: shell.router
                onBranchSelected: branch => shell.goBranch(branch)
                Behavior on width {
                    enabled: shell.animated
                    NumberAnimation {
                        id: sidebarAnimation
                        duration: 200
                        easing.type: Easing.OutCubic
                    }
                }
            }
            Item {
                width: parent.width - sidebar.width
                height: parent.height
                TopBar {
                    id: topBar
                    width: parent.width
                    backShown: shell.backShown
                    controller: shell.controller
                    onBackRequested: shell.back()
                    onSearchRequested: shell.openSearch()
                }
                ContentConstraint {
                    anchors.top: topBar.bottom
                    anchors.bottom: parent.bottom
                    width: parent.width
                    maxWidth: 1280
                    Item {
                        id: pageHost
                        objectName: "shell-page-host"
                        anchors.fill: parent
                    }
                }
            }
        }
        // The local song's mini player: its natural height, none without a song.
        LocalSongBar {
            id: songBar
            width: parent.width
            router: shell.router
        }
    }

    CollapseToggle {
        objectName: "shell-collapse-toggle"
        visible: shell.desktop
        x: shell.sidebarWidth - 13
        y: 24
        z: 2
        collapsed: shell.collapsed
        onTapped: shell.controller.toggleSidebar()
        Behavior on x {
            enabled: shell.animated
            NumberAnimation {
                id: toggleAnimation
                duration: 200
                easing.type: Easing.OutCubic
            }
        }
    }

    SearchOverlay {
        id: searchOverlay
        router: shell.router
    }
}

import QtQuick
import QtQuick.Window
import Larkspen
import Larkspen.Theme
import Larkspen.Open
import Larkspen.Mount
import Larkspen.E2ee
import Larkspen.Sharing
import Larkspen.Notifications
import Larkspen.SharingMembers
import Larkspen.BugReport
import Larkspen.Admin

Window {
    id: root
    objectName: "rootWindow"
    width: 1280
    height: 800
    minimumWidth: 360
    minimumHeight: 480
    // Shown once the start-up reached its last step, in the stored theme.
    visible: started
    property bool started: false
    title: "Larkspen"

    Binding {
        target: Theme
        property: "mode"
        value: LarkspenApp.themeMode.state.mode
    }

    // Written by the connection banner; the bug-report overlay adds it to its inset.
    BannerHeight {
        id: bannerHeight
    }

    // The reporter's overlay: inert (the page alone) until the reporter is installed,
    // so the root page is never rebuilt when it arrives.
    BugReportOverlayHost {
        id: bugReportHost
        anchors.fill: parent
        controller: LarkspenApp.bugReport
        topOffset: bannerHeight.value

        RootPage {
            id: rootPage
            anchors.fill: parent
            bannerHeight: bannerHeight
        }
    }

    NoticeHost {
        anchors.fill: parent
        z: 100
    }

    // save, prompts: the native pickers that saving and uploading ask for.
    NativePickers {
        id: pickers
    }
    Connections {
        target: LarkspenApp.pickers
        function onDirectoryRequested(id) {
            pickers.pickDirectoryLabelled(path => LarkspenApp.pickers.answerDirectory(id, path), LarkspenApp.pickers.directoryAcceptLabel(id));
        }
        function onFilesRequested(id) {
            pickers.pickFiles(files => LarkspenApp.pickers.answerFiles(id, files));
        }
        function onImageRequested(id) {
            pickers.pickImage(file => LarkspenApp.pickers.answerImage(id, file));
        }
    }

    // open dispatcher: the sheets, the chooser and the download dialog of an open.
    OpenCallerHost {
        context: rootPage
        requests: LarkspenApp.openRequests
    }

    // drive mounting: the "Mount as Drive?" question of the mount pass.
    MountAskDialog {
        anchors.fill: parent
        prompt: LarkspenApp.mountAsk
    }

    // encryption: the unlock dialog that C++ callers ask for (ensureE2eeUnlocked).
    E2eeUnlockHost {
        anchors.fill: parent
        prompt: LarkspenApp.e2eeUnlockPrompt
    }

    // public link dialog: the "Share" modal the file browser asks for.
    ShareDialogHost {
        anchors.fill: parent
        requests: LarkspenApp.shareDialogRequests
    }

    // member dialog: the member "Share" modal the file browser asks for.
    ShareWithUserDialogHost {
        anchors.fill: parent
        requests: LarkspenApp.shareDialogRequests
    }

    // notifications panel: the sheet the push opener opens over the root.
    NotificationsPanelHost {
        context: rootPage
    }

    // admin panel: "Someone Wants to Join", opened by the shell for each access request.
    AccessRequestHost {
        anchors.fill: parent
        prompt: LarkspenApp.accessRequests
    }

    Connections {
        target: LarkspenApp
        function onRunningChanged() {
            // The stored mode arrived while nothing was drawn: no fade into it.
            Theme.finishAnimation();
            root.started = LarkspenApp.running;
        }
    }

    Component.onCompleted: LarkspenApp.start()
}

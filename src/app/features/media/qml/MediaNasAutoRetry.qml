import QtQuick
import Larkspen
import Larkspen.Media

// Wraps the media section's page and shows it unchanged, keeping a failed session to
// the chosen NAS retrying while the page is active: shown (not in a hidden branch,
// not under a page pushed on its branch) and not under a full-screen route.
Item {
    id: root
    default property alias content: holder.data
    // The library whose session is retried (the application's by default).
    property var library: LarkspenApp.media
    readonly property bool coveredByTopLevel: {
        const router = LarkspenApp.router;
        const stack = router ? router.rootStack : [];
        return stack.length > 1 && stack[0].kind === "shell";
    }
    readonly property bool pageActive: visible && !coveredByTopLevel
    readonly property alias timerPending: driver.timerPending

    implicitWidth: holder.childrenRect.width
    implicitHeight: holder.childrenRect.height

    MediaNasRetryDriver {
        id: driver
        library: root.library
        active: root.pageActive
    }
    Item {
        id: holder
        anchors.fill: parent
    }
}

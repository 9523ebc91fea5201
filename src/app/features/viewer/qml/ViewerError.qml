import QtQuick
import Larkspen.Theme

// The viewers' error page: the icon, title and hint of the error's row; "Try again"
// only when a retry is given.
Rectangle {
    id: page
    objectName: "viewerError"
    // { icon, title, hint } as the viewer's controller describes the error.
    property var error: ({})
    // None: no button.
    property var retry: null

    color: Theme.tokens.canvas

    EmptyState {
        anchors.centerIn: parent
        width: Math.min(parent.width, 480)
        icon: page.error.icon || "error_outline"
        title: page.error.title || ""
        message: page.error.hint || ""
        action: page.retry ? retryButton : null
    }
    Component {
        id: retryButton
        SecondaryButton {
            objectName: "viewerErrorRetry"
            label: "Try again"
            onTapped: if (page.retry) page.retry()
        }
    }
}

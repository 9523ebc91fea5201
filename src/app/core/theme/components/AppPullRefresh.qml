import QtQuick
import Larkspen.Theme

// Pull-to-refresh around a scrolling list (the first Flickable inside it, or
// `flickable`). Dragging it past the top (with the mouse too) first asks the
// connection manager for a check, then runs refresh(), which may return a Promise;
// the indicator spins until both are done. The list gets appPullRefreshPhysics, so
// a list shorter than its view can still be pulled.
Item {
    id: root
    objectName: "app-pull-refresh"
    property var refresh: null
    property Flickable flickable: null
    // How far past the top a drag must go.
    property real threshold: 64
    default property alias content: holder.data
    readonly property alias refreshing: controller.refreshing
    readonly property real pulled: flickable ? Math.max(0, -flickable.verticalOvershoot) : 0

    Item {
        id: holder
        anchors.fill: parent
    }

    PullRefreshController {
        id: controller
        onProbed: root.reload()
    }

    // Runs the list's reload; the refresh ends when its promise settles (at once
    // for a plain result).
    function reload() {
        let result
        try {
            result = typeof root.refresh === "function" ? root.refresh() : undefined
        } catch (error) {
            controller.finish()
            throw error
        }
        Promise.resolve(result).then(() => controller.finish(), () => controller.finish())
    }

    function attach() {
        if (!root.flickable) {
            for (let i = 0; i < holder.children.length; ++i) {
                const child = holder.children[i]
                if (child instanceof Flickable) {
                    root.flickable = child
                    break
                }
            }
        }
        if (root.flickable) Kit.appPullRefreshPhysics(root.flickable)
    }
    Component.onCompleted: attach()

    Connections {
        target: root.flickable
        function onDragEnded() {
            if (root.pulled >= root.threshold) controller.begin()
        }
    }

    // The indicator: follows the pull, then stays while the refresh runs.
    Rectangle {
        id: indicator
        objectName: "pull-refresh-indicator"
        width: 36
        height: 36
        radius: 18
        anchors.horizontalCenter: parent.horizontalCenter
        y: controller.refreshing ? 16 : Math.min(root.pulled, root.threshold) - height
        visible: controller.refreshing || root.pulled > 0
        color: Theme.colors.surface
        border.width: 1
        border.color: Theme.colors.outlineVariant
        CircularSpinner {
            objectName: "pull-refresh-spinner"
            anchors.centerIn: parent
            width: 22
            height: 22
            strokeWidth: 2.5
            running: controller.refreshing
            rotation: controller.refreshing ? 0 : 360 * Math.min(1, root.pulled / root.threshold)
        }
    }
}

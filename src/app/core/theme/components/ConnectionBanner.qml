import QtQuick
import Larkspen.Theme

// The strip at the very top of the window that says how the active NAS is reached
// when that deserves a word (re-verifying, a custom domain, a Cloudflare tunnel for
// a few seconds); an empty box of zero size otherwise. After each layout it writes
// its visible height, less the top inset, into bannerHeight when that changed.
Item {
    id: root
    objectName: "connection-banner"
    property BannerHeight bannerHeight: null
    // The window's top safe-area inset (none on the desktop).
    property real topInset: 0
    // A fixed state for the developer gallery (see ConnectionBannerState.sample).
    property var sample: ({})
    readonly property alias text: notice.text
    readonly property alias icon: notice.icon
    readonly property bool shown: notice.shown

    implicitWidth: parent ? parent.width : 0
    implicitHeight: shown ? strip.implicitHeight : 0
    width: implicitWidth
    height: implicitHeight

    ConnectionBannerState {
        id: notice
        sample: root.sample
    }

    Rectangle {
        id: strip
        objectName: "connection-banner-strip"
        visible: root.shown
        width: root.width
        implicitHeight: root.topInset + content.implicitHeight + 12
        height: implicitHeight
        color: Theme.tones[AppStatusTone.Warning].background
        Behavior on color { ColorAnimation { duration: 320; easing.type: Easing.OutCubic } }

        Row {
            id: content
            y: root.topInset + 6
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 8
            AppIcon {
                glyph: notice.icon
                size: 16
                color: Theme.tones[AppStatusTone.Warning].foreground
                anchors.verticalCenter: parent.verticalCenter
                Behavior on color { ColorAnimation { duration: 320; easing.type: Easing.OutCubic } }
            }
            AppText {
                objectName: "connection-banner-text"
                width: Math.min(implicitWidth, Math.max(0, root.width - 32 - 24))
                text: notice.text
                textStyle: Theme.text.bodySmall
                weight: 700
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
                color: Theme.tones[AppStatusTone.Warning].foreground
                anchors.verticalCenter: parent.verticalCenter
                Behavior on color { ColorAnimation { duration: 320; easing.type: Easing.OutCubic } }
            }
        }
    }

    function measure() {
        if (!root.bannerHeight || !root.parent) return
        const visible = Math.max(0, root.height - root.topInset)
        if (root.bannerHeight.value !== visible) root.bannerHeight.value = visible
    }
    function scheduleMeasure() { KitServices.atEndOfFrame(root, root.measure) }

    onHeightChanged: scheduleMeasure()
    onWidthChanged: scheduleMeasure()
    onBannerHeightChanged: scheduleMeasure()
    Connections {
        target: notice
        function onChanged() { root.scheduleMeasure() }
    }
    Component.onCompleted: scheduleMeasure()
}

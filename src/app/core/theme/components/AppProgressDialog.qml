import QtQuick
import QtQuick.Templates as T
import Larkspen.Theme

// A modal progress dialog with Cancel. It refuses every close the user asks for
// (Escape, a click outside); only its owner closes it. progress: undefined or null
// while unknown (spinner), else a fraction (bar).
T.Popup {
    id: root
    objectName: "appProgressDialog"
    property string title
    property string message
    property var progress: undefined
    readonly property bool known: progress !== undefined && progress !== null
    signal cancelRequested()

    parent: T.Overlay.overlay
    modal: true
    focus: true
    closePolicy: T.Popup.NoAutoClose
    padding: 24
    width: Math.min(420, (parent ? parent.width : 420) - 48)
    // A template popup has no size of its own: without this its surface is 0 high.
    implicitHeight: implicitContentHeight + topPadding + bottomPadding
    x: parent ? Math.round((parent.width - width) / 2) : 0
    y: parent ? Math.round((parent.height - height) / 2) : 0

    T.Overlay.modal: Rectangle { color: Theme.withAlpha(Theme.colors.scrim, 0.32) }

    background: ShadowBox {
        radius: 12
        color: Theme.colors.surface
        shadows: Theme.shadows.overlay
        ModalPressShield {}
    }

    contentItem: Column {
        width: root.availableWidth
        spacing: 0
        AppText {
            width: parent.width
            text: root.title
            textStyle: Theme.text.titleLarge
            maximumLineCount: 2
            wrapMode: Text.Wrap
            elide: Text.ElideRight
        }
        Item { width: 1; height: 16 }
        AppText {
            width: parent.width
            text: root.message
            textStyle: Theme.text.bodyMedium
            wrapMode: Text.Wrap
        }
        Item { width: 1; height: 16 }
        AppLoadingIndicator {
            objectName: "progressSpinner"
            visible: !root.known
            size: 40
        }
        AppProgressBar {
            objectName: "progressBar"
            visible: root.known
            width: parent.width
            value: root.known ? root.progress : 0
            tone: AppStatusTone.Info
        }
        Item { width: 1; height: 24 }
        SecondaryButton {
            objectName: "progressCancel"
            anchors.right: parent.right
            label: "Cancel"
            onTapped: root.cancelRequested()
        }
    }
}

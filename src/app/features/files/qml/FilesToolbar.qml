import QtQuick
import QtQuick.Layouts
import Larkspen.Theme

// The wide layout's toolbar: a gap, the write buttons over a writable folder (Paste
// only with a clipboard), and the options button. It measures its own width: below
// 480 px the buttons are icons with tooltips.
Item {
    id: bar
    objectName: "files-toolbar"
    property bool canWrite: false
    property bool hasClipboard: false
    readonly property bool compact: width < 480
    signal pasteRequested()
    signal uploadRequested()
    signal newFolderRequested()
    signal optionsRequested(Item anchor)

    implicitHeight: 56

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 8
        spacing: 8
        Item {
            Layout.fillWidth: true
        }
        AppIconButton {
            objectName: "files-paste-wide"
            visible: bar.canWrite && bar.hasClipboard && bar.compact
            icon: "content_paste"
            tooltip: "Paste"
            onTapped: bar.pasteRequested()
        }
        SecondaryButton {
            objectName: "files-paste-wide"
            visible: bar.canWrite && bar.hasClipboard && !bar.compact
            label: "Paste"
            onTapped: bar.pasteRequested()
        }
        AppIconButton {
            objectName: "files-upload-wide"
            visible: bar.canWrite && bar.compact
            icon: "upload"
            tooltip: "Upload"
            onTapped: bar.uploadRequested()
        }
        PrimaryButton {
            objectName: "files-upload-wide"
            visible: bar.canWrite && !bar.compact
            label: "Upload"
            onTapped: bar.uploadRequested()
        }
        AppIconButton {
            objectName: "files-new-folder-compact"
            visible: bar.canWrite && bar.compact
            icon: "create_new_folder"
            tooltip: "New folder"
            onTapped: bar.newFolderRequested()
        }
        SecondaryButton {
            objectName: "files-new-folder-wide"
            visible: bar.canWrite && !bar.compact
            label: "New folder"
            onTapped: bar.newFolderRequested()
        }
        AppIconButton {
            id: options
            objectName: "files-options"
            icon: "more_vert"
            tooltip: "More"
            onTapped: bar.optionsRequested(options)
        }
    }
}

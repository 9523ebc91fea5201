import QtQuick
import Larkspen
import Larkspen.Theme

// The screen of /backups/new/folder: one folder of this phone picked through the
// folder source, shown as a card, and handed to the destination screen with "Next".
Item {
    id: page
    objectName: "folder-handoff-screen"

    property var route: null
    readonly property var router: LarkspenApp.router
    readonly property var model: LarkspenApp.folderHandoff(page)
    readonly property var view: model ? model.view : ({})

    Rectangle { anchors.fill: parent; color: Theme.colors.surface }

    BackupAppBar {
        id: appBar
        width: parent.width
        title: "Back up a phone folder"
        backKey: "folder-handoff-back"
        onBack: if (page.router) page.router.pop()
    }

    Item {
        id: content
        anchors.top: appBar.bottom
        anchors.bottom: footer.top
        width: parent.width

        EmptyState {
            objectName: "folder-handoff-not-allowed"
            anchors.centerIn: parent
            width: Math.min(parent.width, 560)
            visible: page.view.notAllowed === true
            icon: "folder_off"
            title: "Not allowed by iPhone policy"
            message: "iPhone does not let apps read a folder in the background. Use the Photos route instead."
        }
        EmptyState {
            objectName: "folder-handoff-failed"
            anchors.centerIn: parent
            width: Math.min(parent.width, 560)
            visible: page.view.notAllowed !== true && page.view.failed === true
            icon: "folder_off"
            title: "Could not open that folder"
            message: "Try choosing it again."
            action: Component {
                SecondaryButton {
                    objectName: "folder-handoff-retry"
                    icon: "refresh"
                    label: "Try again"
                    onTapped: if (page.model) page.model.choose()
                }
            }
        }
        Flickable {
            id: flick
            objectName: "folder-handoff-list"
            anchors.fill: parent
            visible: page.view.notAllowed !== true && page.view.failed !== true
            clip: true
            contentHeight: body.implicitHeight + 32
            Column {
                id: body
                x: 16
                y: 16
                width: Math.min(flick.width - 32, 720)
                AppText {
                    width: parent.width
                    text: "Pick a folder on this phone. Larkspen copies what is inside it to your NAS."
                    textStyle: Theme.text.bodyLarge
                    wrapMode: Text.Wrap
                }
                Item { width: 1; height: 16 }
                SecondaryButton {
                    objectName: "folder-handoff-choose"
                    width: parent.width
                    icon: "folder"
                    label: "Choose a folder"
                    onTapped: if (page.model) page.model.choose()
                }
                Item { width: 1; height: 16; visible: page.view.picked === true }
                AppCard {
                    objectName: "folder-handoff-card"
                    visible: page.view.picked === true
                    width: parent.width
                    inset: 16
                    Column {
                        width: body.width - 32
                        AppText {
                            objectName: "folder-handoff-name"
                            width: parent.width
                            text: page.view.name || ""
                            textStyle: Theme.text.titleMedium
                            elide: Text.ElideRight
                            maximumLineCount: 1
                        }
                        Item { width: 1; height: 4 }
                        AppText {
                            objectName: "folder-handoff-line"
                            text: page.view.line || ""
                            textStyle: Theme.text.bodyMedium
                            color: Theme.colors.onSurfaceVariant
                        }
                    }
                }
            }
        }
    }

    Item {
        id: footer
        anchors.bottom: parent.bottom
        width: parent.width
        height: next.implicitHeight + 32
        PrimaryButton {
            id: next
            objectName: "folder-handoff-next"
            x: 16
            y: 16
            width: parent.width - 32
            label: "Next"
            enabled: page.view.picked === true
            onTapped: if (page.model) page.model.next()
        }
    }
}

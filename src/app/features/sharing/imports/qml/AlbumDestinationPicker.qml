import QtQuick
import Larkspen.Theme

// Where a saved album goes: a drive, then a folder the user can write into ("Use this
// folder" only inside one); once chosen, one row with "Change".
Column {
    id: picker
    objectName: "album-destination-picker"
    property var sheet: null
    readonly property var p: sheet ? sheet.view.picker : null
    readonly property bool chosen: !!p && p.chosen
    readonly property string stage: p ? p.stage : "drives"
    spacing: 8

    Item {
        objectName: "album-destination-chosen"
        visible: picker.chosen
        width: picker.width
        height: visible ? 48 : 0
        AppIcon {
            id: chosenIcon
            anchors.verticalCenter: parent.verticalCenter
            glyph: "folder"
            size: 24
            color: Theme.colors.primary
        }
        AppText {
            anchors.left: chosenIcon.right
            anchors.leftMargin: 12
            anchors.right: changeButton.left
            anchors.verticalCenter: parent.verticalCenter
            text: picker.p ? picker.p.pathText : ""
            elide: Text.ElideMiddle
        }
        AppTextButton {
            id: changeButton
            objectName: "album-destination-change"
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            label: "Change"
            onTapped: if (picker.sheet) picker.sheet.change()
        }
    }

    AppText {
        visible: !picker.chosen
        text: "Save into"
        textStyle: Theme.text.titleSmall
    }

    // The drives.
    Column {
        width: picker.width
        spacing: 8
        visible: !picker.chosen && picker.stage === "drives"
        AppLoadingIndicator {
            visible: !!picker.p && picker.p.drivesLoading
            anchors.horizontalCenter: parent.horizontalCenter
        }
        EmptyState {
            objectName: "album-destination-drives-error"
            visible: !!picker.p && picker.p.drivesFailed
            width: parent.width
            icon: "error_outline"
            title: "Could not load drives"
            message: "Check that your NAS is on and try again."
        }
        Repeater {
            model: picker.p && !picker.p.drivesLoading ? picker.p.drives : []
            AppCard {
                required property var modelData
                objectName: "album-destination-drive-" + modelData.id
                width: parent.width
                tappable: modelData.available
                enabled: modelData.available
                onTapped: if (picker.sheet) picker.sheet.chooseDrive(modelData.id)
                Row {
                    spacing: 12
                    AppIcon {
                        glyph: "folder"
                        size: 24
                        color: modelData.available ? Theme.colors.primary : Theme.colors.onSurfaceVariant
                    }
                    Column {
                        AppText {
                            text: modelData.name
                        }
                        AppText {
                            visible: !modelData.available
                            text: "Not connected"
                            textStyle: Theme.text.bodySmall
                            color: Theme.colors.onSurfaceVariant
                        }
                    }
                }
            }
        }
    }

    // The folders of the selected drive.
    Column {
        width: picker.width
        spacing: 8
        visible: !picker.chosen && picker.stage === "folders"
        Item {
            width: parent.width
            height: 40
            AppIconButton {
                id: backButton
                objectName: "album-destination-back"
                anchors.verticalCenter: parent.verticalCenter
                icon: "arrow_back"
                tooltip: "Back"
                onTapped: if (picker.sheet) picker.sheet.back()
            }
            AppText {
                objectName: "album-destination-path"
                anchors.left: backButton.right
                anchors.leftMargin: 8
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                text: picker.p ? picker.p.pathText : ""
                elide: Text.ElideMiddle
            }
        }
        AppLoadingIndicator {
            visible: !!picker.p && picker.p.foldersLoading
            anchors.horizontalCenter: parent.horizontalCenter
        }
        EmptyState {
            objectName: "album-destination-folders-error"
            visible: !!picker.p && picker.p.foldersFailed
            width: parent.width
            icon: "error_outline"
            title: "Could not load folders"
            message: "Go back and try again."
        }
        Repeater {
            model: picker.p ? picker.p.folders : []
            AppCard {
                required property var modelData
                objectName: "album-destination-folder-" + modelData.id
                width: parent.width
                tappable: true
                onTapped: if (picker.sheet) picker.sheet.openFolder(modelData.id)
                Row {
                    spacing: 12
                    AppIcon {
                        glyph: "folder"
                        size: 24
                        color: Theme.colors.primary
                    }
                    AppText {
                        text: modelData.name
                    }
                }
            }
        }
        SecondaryButton {
            objectName: "album-destination-use"
            visible: !!picker.p && picker.p.canUse
            fullWidth: true
            width: parent.width
            label: "Use this folder"
            onTapped: if (picker.sheet) picker.sheet.useFolder()
        }
    }
}

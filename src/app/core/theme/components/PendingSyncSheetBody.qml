import QtQuick
import Larkspen.Theme

// The body of the pending sync sheet: the unsaved files, newest edit first, and what
// to do about them at sign-out.
Column {
    id: root
    property var modal: null
    // [{ fileId, name, edited }]
    property var rows: []
    property string lastLine
    spacing: 12

    Repeater {
        model: root.rows
        Row {
            required property var modelData
            objectName: "pending-sync-item-" + modelData.fileId
            width: root.width
            spacing: 12
            AppText {
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width - edited.width - 12
                text: modelData.name
                textStyle: Theme.text.bodyMedium
                elide: Text.ElideRight
                maximumLineCount: 1
            }
            AppText {
                id: edited
                anchors.verticalCenter: parent.verticalCenter
                text: modelData.edited
                textStyle: Theme.text.bodySmall
                color: Theme.colors.onSurfaceVariant
            }
        }
    }
    StatusBanner {
        width: parent.width
        icon: "info_outline_rounded"
        tone: AppStatusTone.Info
        message: "If saving doesn't finish, these files stay on this phone exactly as they are. Nothing is deleted. Sign in to this account again to finish saving them."
    }
    PrimaryButton {
        objectName: "pending-sync-wait-here"
        fullWidth: true
        label: "Wait here while they save"
        onTapped: if (root.modal) root.modal.done("waitHere")
    }
    SecondaryButton {
        objectName: "pending-sync-background"
        fullWidth: true
        label: "Save in the background"
        onTapped: if (root.modal) root.modal.done("syncInBackground")
    }
    AppText {
        width: parent.width
        text: "We'll keep a sign-in key for up to 7 days, only until these files are saved."
        textStyle: Theme.text.bodySmall
        color: Theme.colors.onSurfaceVariant
        wrapMode: Text.Wrap
    }
    AppTextButton {
        objectName: "pending-sync-skip"
        fullWidth: true
        label: "Skip for now"
        onTapped: if (root.modal) root.modal.done("skip")
    }
    AppText {
        objectName: "pending-sync-last-line"
        width: parent.width
        text: root.lastLine
        textStyle: Theme.text.bodySmall
        color: Theme.colors.onSurfaceVariant
        wrapMode: Text.Wrap
    }
}

import QtQuick
import Larkspen.Theme

// "Remove Member": Remove closes the dialog, then removes the member.
Column {
    id: body
    objectName: "remove-dialog"
    property var modal: null
    property var tabModel: null
    property var member: ({})

    width: 400
    spacing: 24

    AppText {
        objectName: "remove-dialog-text"
        width: parent.width
        wrapMode: Text.Wrap
        text: "Are you sure you want to remove " + (body.member.displayName || "")
              + "? They will lose all access to files on this device."
    }
    Row {
        anchors.right: parent.right
        spacing: 8
        AppTextButton {
            objectName: "member-remove-cancel"
            label: "Cancel"
            onTapped: if (body.modal) body.modal.done(undefined)
        }
        DestructiveButton {
            objectName: "member-remove-confirm"
            label: "Remove"
            onTapped: {
                const model = body.tabModel
                const userId = body.member.userId || ""
                const name = body.member.displayName || ""
                if (body.modal) body.modal.done(true)
                if (model) model.removeMember(userId, name)
            }
        }
    }
}

import QtQuick
import Larkspen.Theme

// "Invite User": the role of the code (the tab's choice, kept while the tab lives);
// Generate Code closes the dialog, then asks for the code.
Column {
    id: body
    objectName: "invite-dialog"
    property var modal: null
    property var tabModel: null
    readonly property string role: tabModel ? tabModel.inviteRole : "member"

    width: 400
    spacing: 12

    AppText {
        width: parent.width
        wrapMode: Text.Wrap
        text: "A 6-digit invite code will be generated. Choose the role for the new user:"
    }
    Repeater {
        model: ["member", "guest"]
        RadioTile {
            required property string modelData
            objectName: "invite-role-" + modelData
            width: body.width
            title: modelData.toUpperCase()
            selected: body.role === modelData
            onChosen: if (body.tabModel) body.tabModel.inviteRole = modelData
        }
    }
    Row {
        anchors.right: parent.right
        spacing: 8
        AppTextButton {
            objectName: "invite-cancel"
            label: "Cancel"
            onTapped: if (body.modal) body.modal.done(undefined)
        }
        PrimaryButton {
            objectName: "invite-generate"
            label: "Generate Code"
            onTapped: {
                const model = body.tabModel
                if (body.modal) body.modal.done(true)
                if (model) model.generateInvite()
            }
        }
    }
}

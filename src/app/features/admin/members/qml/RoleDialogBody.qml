import QtQuick
import Larkspen.Theme

// "Change Member Role": starts at the member's role; Save closes the dialog, then
// sends the choice (also when it is the current role).
Column {
    id: body
    objectName: "role-dialog"
    property var modal: null
    property var tabModel: null
    property var member: ({})
    property string chosen: ""
    readonly property string selectedRole: chosen !== "" ? chosen : (member.role || "member")
    readonly property var choices: tabModel ? tabModel.roleChoices() : []

    width: 400
    spacing: 12

    AppText {
        objectName: "role-dialog-text"
        width: parent.width
        wrapMode: Text.Wrap
        text: "Select role for " + (body.member.displayName || "") + ":"
    }
    Repeater {
        model: body.choices
        RadioTile {
            required property var modelData
            objectName: "role-choice-" + modelData.role
            width: body.width
            title: modelData.label
            selected: body.selectedRole === modelData.role
            onChosen: body.chosen = modelData.role
        }
    }
    Row {
        anchors.right: parent.right
        spacing: 8
        AppTextButton {
            objectName: "role-change-cancel"
            label: "Cancel"
            onTapped: if (body.modal) body.modal.done(undefined)
        }
        PrimaryButton {
            objectName: "role-change-save"
            label: "Save"
            onTapped: {
                const model = body.tabModel
                const userId = body.member.userId || ""
                const role = body.selectedRole
                if (body.modal) body.modal.done(true)
                if (model) model.changeRole(userId, role)
            }
        }
    }
}

import QtQuick
import Larkspen
import Larkspen.Theme

// "Turn off phone recovery?": answers true for "Turn off", false for "Cancel".
Column {
    id: body
    objectName: "e2ee-recovery-off-body"
    property var modal: null
    width: parent ? parent.width : 0
    spacing: 16

    AppText {
        width: parent.width
        wrapMode: Text.Wrap
        text: "You will no longer be able to get back into your encrypted folders with a code sent to your phone. Your passphrase and recovery phrase keep working."
    }
    Row {
        anchors.right: parent.right
        spacing: 8
        AppTextButton {
            objectName: "e2ee-recovery-off-cancel"
            label: "Cancel"
            onTapped: if (body.modal) body.modal.done(false)
        }
        DestructiveButton {
            objectName: "e2ee-recovery-off-confirm"
            label: "Turn off"
            onTapped: if (body.modal) body.modal.done(true)
        }
    }
}

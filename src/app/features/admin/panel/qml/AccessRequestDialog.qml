import QtQuick
import QtQuick.Layouts
import Larkspen
import Larkspen.Theme

// "Someone Wants to Join": who asks, the code to read out and the countdown; Deny
// closes once the NAS took it, Approve goes to the done step. Errors stay here.
Column {
    id: dialog
    objectName: "access-request-dialog"
    property var modal: null
    property var request: null
    readonly property var model: request ? LarkspenApp.accessRequestDialog(request, dialog) : null
    readonly property bool done: !!model && model.done

    width: 440
    spacing: 12

    Connections {
        target: dialog.model
        function onCloseRequested() { if (dialog.modal) dialog.modal.done(false) }
    }

    // Step "ask".
    AppText {
        objectName: "access-request-who"
        visible: !dialog.done
        width: parent.width
        wrapMode: Text.Wrap
        text: dialog.model ? dialog.model.name + " (" + dialog.model.phone + ") wants to join this device." : ""
    }
    AppText {
        objectName: "access-request-instruction"
        visible: !dialog.done
        width: parent.width
        wrapMode: Text.Wrap
        color: Theme.colors.onSurfaceVariant
        text: dialog.model ? "Approve, then read this code to " + dialog.model.name : ""
    }
    // Step "done".
    StatusBanner {
        objectName: "access-request-approved"
        visible: dialog.done
        width: parent.width
        icon: "check_circle"
        tone: AppStatusTone.Success
        message: dialog.model ? "Approved. Now read this code out to " + dialog.model.name + " to finish." : ""
    }
    ClaimPinText {
        objectName: "access-request-code"
        anchors.horizontalCenter: parent.horizontalCenter
        code: dialog.model ? dialog.model.otp : ""
    }
    AppText {
        objectName: "access-request-countdown"
        anchors.horizontalCenter: parent.horizontalCenter
        textStyle: Theme.text.bodySmall
        color: Theme.colors.onSurfaceVariant
        text: dialog.model ? "Expires in " + dialog.model.countdown : ""
    }
    StatusBanner {
        objectName: "access-request-error"
        visible: !dialog.done && !!dialog.model && dialog.model.error !== ""
        width: parent.width
        icon: "error"
        tone: AppStatusTone.Danger
        message: dialog.model ? dialog.model.error : ""
    }
    Flow {
        width: parent.width
        layoutDirection: Qt.RightToLeft
        spacing: 8
        PrimaryButton {
            objectName: "access-request-approve"
            visible: !dialog.done
            label: "Approve"
            enabled: !!dialog.model && dialog.model.canApprove
            busy: !!dialog.model && dialog.model.busy
            onTapped: if (dialog.model) dialog.model.respond(true)
        }
        AppTextButton {
            objectName: "access-request-deny"
            visible: !dialog.done
            label: "Deny"
            enabled: !!dialog.model && !dialog.model.busy
            onTapped: if (dialog.model) dialog.model.respond(false)
        }
        PrimaryButton {
            objectName: "access-request-close"
            visible: dialog.done
            label: "Done"
            onTapped: if (dialog.modal) dialog.modal.done(true)
        }
    }
}

import QtQuick
import Larkspen
import Larkspen.Theme

// The lock dialog's content by phase; the content object lives as long as this body.
Item {
    id: body
    objectName: "lock-account-body"

    property var modal: null
    property var notification: null
    property QtObject content: null
    readonly property string phase: content ? content.phase : "confirm"

    onNotificationChanged: {
        if (!content && notification)
            content = LarkspenApp.lockAccountContent(notification.id, notification.nasId, body)
    }

    width: parent ? parent.width : 0
    implicitHeight: phase === "working" ? working.height : (phase === "done" ? doneView.implicitHeight
                                                                             : confirmView.implicitHeight)

    function close() {
        if (modal) modal.done(undefined)
    }

    Item {
        id: working
        objectName: "lock-account-working"
        visible: body.phase === "working"
        width: parent.width
        height: 64
        AppLoadingIndicator {
            anchors.centerIn: parent
            size: 32
        }
    }

    Column {
        id: confirmView
        objectName: "lock-account-ask"
        visible: body.phase === "confirm" || body.phase === "error"
        width: parent.width
        AppText {
            objectName: "lock-account-text"
            width: parent.width
            wrapMode: Text.Wrap
            textStyle: Theme.text.bodyMedium
            text: "This signs your account out on every other device, turns off phone recovery for encrypted folders, and switches off public links and invite codes made since this alert. Drives you mapped on a computer disconnect and must be added again. You stay signed in here. Then change your Google or email password."
        }
        Item {
            width: 1
            height: 16
            visible: body.phase === "error"
        }
        AppText {
            objectName: "lock-account-error"
            visible: body.phase === "error"
            width: parent.width
            wrapMode: Text.Wrap
            textStyle: Theme.text.bodyMedium
            color: Theme.colors.error
            text: body.content && body.content.hasError ? body.content.errorText : "Something went wrong."
        }
        Item { width: 1; height: 24 }
        Row {
            anchors.right: parent.right
            AppTextButton {
                objectName: "lock-account-cancel"
                label: "Cancel"
                onTapped: body.close()
            }
            Item { width: 8; height: 1 }
            DestructiveButton {
                objectName: "lock-account-confirm"
                label: body.phase === "error" ? "Try again" : "Sign out others"
                onTapped: if (body.content) body.content.start()
            }
        }
    }

    Column {
        id: doneView
        objectName: "lock-account-done"
        visible: body.phase === "done"
        width: parent.width
        AppText {
            width: parent.width
            wrapMode: Text.Wrap
            textStyle: Theme.text.bodyMedium
            text: "Done. Every other device is signed out, and public links and invite codes made since the alert are switched off (your notifications list them). Change your Google or email password now."
        }
        Item {
            width: 1
            height: 16
            visible: recoveryLine.visible
        }
        AppText {
            id: recoveryLine
            objectName: "lock-account-recovery-off"
            visible: !!body.content && body.content.recoveryWasOn
            width: parent.width
            wrapMode: Text.Wrap
            textStyle: Theme.text.bodyMedium
            text: "Phone recovery is off. Next time you open an encrypted folder, re-enter your passphrase."
        }
        Item {
            width: 1
            height: 16
            visible: cloudFailed.visible
        }
        AppText {
            id: cloudFailed
            objectName: "lock-account-cloud-failed"
            visible: !!body.content && body.content.cloudHalfFailed
            width: parent.width
            wrapMode: Text.Wrap
            textStyle: Theme.text.bodyMedium
            color: Theme.colors.error
            text: "We could not remove the recovery copy stored in your cloud account yet."
        }
        Item {
            width: 1
            height: 8
            visible: cloudFailed.visible
        }
        SecondaryButton {
            objectName: "lock-account-cloud-retry"
            visible: cloudFailed.visible
            enabled: !!body.content && !body.content.retrying
            label: "Retry"
            onTapped: body.content.retryCloudHalf()
        }
        Item { width: 1; height: 24 }
        PrimaryButton {
            objectName: "lock-account-close"
            anchors.right: parent.right
            label: "Close"
            onTapped: body.close()
        }
    }
}

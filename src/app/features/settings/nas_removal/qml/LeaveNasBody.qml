import QtQuick
import Larkspen
import Larkspen.Theme

// "Leave This NAS": the text, the error, Cancel and Leave.
Column {
    id: body
    objectName: "leave-nas-body"

    property var modal: null
    property string deviceId: ""
    property QtObject content: null
    readonly property bool busy: !!content && content.busy

    width: parent ? parent.width : 0
    spacing: 16

    onDeviceIdChanged: {
        if (!content && deviceId !== "" && LarkspenApp.nasRemoval)
            content = LarkspenApp.nasRemoval.leaveDialog(deviceId, body)
    }

    Connections {
        target: body.content
        function onCloseRequested() {
            if (body.modal) body.modal.done(undefined)
        }
    }
    Connections {
        target: body.modal
        function onClosed() {
            if (body.content) body.content.dialogClosed()
        }
    }

    AppText {
        width: parent.width
        wrapMode: Text.Wrap
        textStyle: Theme.text.bodyMedium
        text: "You'll lose access to this NAS until you're re-invited. This does not affect the device or its other members."
    }
    StatusBanner {
        objectName: "leave-nas-error"
        width: parent.width
        visible: !!body.content && body.content.errorText !== ""
        tone: AppStatusTone.Danger
        icon: "error_outline"
        message: body.content ? body.content.errorText : ""
    }
    Row {
        anchors.right: parent.right
        spacing: 8
        AppTextButton {
            objectName: "leave-nas-cancel"
            label: "Cancel"
            enabled: !body.busy
            onTapped: if (body.modal) body.modal.done(undefined)
        }
        DestructiveButton {
            objectName: "leave-nas-confirm"
            label: "Leave"
            enabled: !body.busy && !!body.content
            onTapped: body.content.confirm()
        }
    }
}

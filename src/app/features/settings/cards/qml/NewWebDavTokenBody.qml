import QtQuick
import QtQuick.Layouts
import Larkspen
import Larkspen.Theme

// "Generate WebDAV Token": the label form, then the one view of the new secret. Its
// model lives and dies with this body, so a reopened modal starts on an empty form.
ColumnLayout {
    id: body
    objectName: "webdav-new-token-body"

    property var modal: null
    readonly property var cards: LarkspenApp.settingsCards
    property var content: cards ? cards.newWebDavToken(body) : null
    readonly property bool created: !!content && content.created

    width: parent ? parent.width : 0
    spacing: 16

    function generate() {
        if (body.content) body.content.generate(labelField.text)
    }

    AppTextField {
        id: labelField
        objectName: "webdav-token-label"
        Layout.fillWidth: true
        visible: !body.created
        label: "Token Label"
        hint: "e.g. Rclone Laptop"
        onSubmitted: body.generate()
    }
    RowLayout {
        Layout.alignment: Qt.AlignRight
        visible: !body.created
        spacing: 8
        AppTextButton {
            objectName: "webdav-token-cancel"
            label: "Cancel"
            onTapped: if (body.modal) body.modal.done(undefined)
        }
        PrimaryButton {
            objectName: "webdav-token-generate-confirm"
            label: "Generate"
            busy: !!body.content && body.content.busy
            onTapped: body.generate()
        }
    }

    AppText {
        objectName: "webdav-token-warning"
        Layout.fillWidth: true
        visible: body.created
        text: "Token generated successfully. Copy it now - you won't be able to see it again."
        color: Theme.colors.error
        wrapMode: Text.WordWrap
    }
    AppCard {
        Layout.fillWidth: true
        visible: body.created
        implicitHeight: secretRow.implicitHeight + 2 * inset
        RowLayout {
            id: secretRow
            width: parent.width
            spacing: 8
            TabularText {
                objectName: "webdav-token-plaintext"
                Layout.fillWidth: true
                text: body.created && body.content ? body.content.secret : ""
            }
            AppIconButton {
                objectName: "webdav-token-copy"
                icon: "content_copy"
                tooltip: "Copy"
                onTapped: if (body.content) body.content.copy()
            }
        }
    }
    PrimaryButton {
        objectName: "webdav-token-done"
        Layout.alignment: Qt.AlignRight
        visible: body.created
        label: "Done"
        onTapped: if (body.modal) body.modal.done(undefined)
    }
}

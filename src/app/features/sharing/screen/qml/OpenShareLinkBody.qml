import QtQuick
import Larkspen.Theme

// The "Open a link" form: the entry face, the album face, and the check-failed face,
// which wins over both. Its form object goes with the modal.
Column {
    id: body
    objectName: "open-share-link-form"
    property var form: null
    readonly property string face: form ? form.face : "entry"
    spacing: 16

    function submit() {
        if (body.form && !body.form.busy)
            body.form.submit(field.text);
    }

    // Entry.
    AppTextField {
        id: field
        objectName: "open-share-link-field"
        visible: body.face === "entry"
        width: parent.width
        label: "Share link"
        hint: "Paste a Larkspen share link"
        inputMethodHints: Qt.ImhUrlCharactersOnly | Qt.ImhNoAutoUppercase
        errorText: body.form ? body.form.fieldError : ""
        onEdited: if (body.form) body.form.edited()
        onSubmitted: body.submit()
        Component.onCompleted: field.field.forceActiveFocus()
    }
    PrimaryButton {
        objectName: "open-share-link-submit"
        visible: body.face === "entry"
        fullWidth: true
        label: "Open"
        busy: !!body.form && body.form.busy
        onTapped: body.submit()
    }

    // Album.
    AppText {
        objectName: "open-share-link-album-text"
        visible: body.face === "album"
        width: parent.width
        text: "This link is an album. You can save a copy to your own Larkspen."
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
    }
    PrimaryButton {
        objectName: "open-share-link-save"
        visible: body.face === "album"
        fullWidth: true
        label: "Save to my Larkspen"
        onTapped: if (body.form) body.form.save()
    }

    // Check failed.
    StatusBanner {
        objectName: "open-share-link-save-error"
        visible: body.face === "failed"
        width: parent.width
        icon: "warning"
        tone: AppStatusTone.Danger
        message: "Could not check saving this link. " + (body.form ? body.form.failureText : "")
    }

    // "Open link" of the album face (secondary) and of the check-failed face (primary).
    SecondaryButton {
        objectName: "open-share-link-open"
        visible: body.face === "album"
        fullWidth: true
        label: "Open link"
        onTapped: if (body.form) body.form.open()
    }
    PrimaryButton {
        objectName: "open-share-link-open"
        visible: body.face === "failed"
        fullWidth: true
        label: "Open link"
        onTapped: if (body.form) body.form.open()
    }
}

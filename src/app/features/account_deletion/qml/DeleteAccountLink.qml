import QtQuick
import Larkspen
import Larkspen.Theme

// The way to the makers' account-deletion web page, under the phone and profile forms.
Column {
    id: link
    objectName: "delete-account-link-block"
    spacing: 4

    AppText {
        width: parent.width
        horizontalAlignment: Text.AlignHCenter
        text: "Want to delete your account instead?"
        textStyle: Theme.text.bodyMedium
        color: Theme.colors.onSurfaceVariant
        wrapMode: Text.Wrap
    }
    AppTextButton {
        objectName: "delete-account-link"
        fullWidth: true
        label: "Request deletion"
        onTapped: LarkspenApp.deleteAccountLink.open()
    }
}

import QtQuick
import Larkspen.Theme

// The body of the "Sign out" sheet: keep or delete this device's offline data.
Column {
    id: root
    property var modal: null
    // Empty when nothing is unsaved.
    property string pendingCaption
    spacing: 12

    SecondaryButton {
        objectName: "logout-keep"
        fullWidth: true
        label: "Keep my data on this phone"
        onTapped: if (root.modal) root.modal.done("keep")
    }
    DestructiveButton {
        objectName: "logout-delete"
        fullWidth: true
        label: "Delete my data from this phone"
        onTapped: if (root.modal) root.modal.done("delete")
    }
    AppText {
        objectName: "logout-caption"
        width: parent.width
        text: "This permanently removes the offline copies stored on this phone."
        textStyle: Theme.text.bodySmall
        color: Theme.colors.onSurfaceVariant
        wrapMode: Text.Wrap
    }
    AppText {
        objectName: "logout-pending-caption"
        visible: root.pendingCaption !== ""
        width: parent.width
        text: root.pendingCaption
        textStyle: Theme.text.bodySmall
        color: Theme.colors.onSurfaceVariant
        wrapMode: Text.Wrap
    }
}

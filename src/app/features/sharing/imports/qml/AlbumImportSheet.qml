import QtQuick
import Larkspen.Theme

// The body of the "Save to my Larkspen" modal: the load error alone, a spinner, the
// not-allowed banner, or the form (title, host, password and Unlock, the NAS it saves
// to, the destination, the error and Save).
Column {
    id: body
    objectName: "album-import-sheet"
    property var sheet: null
    readonly property var v: sheet ? sheet.view : ({})
    readonly property string face: v.face || "loading"
    spacing: 12

    StatusBanner {
        objectName: "album-sheet-error"
        visible: body.face === "error" || body.face === "noDownload"
        width: body.width
        icon: "warning_amber"
        tone: AppStatusTone.Danger
        message: body.face === "error" ? (body.v.loadError || "") : (body.v.noDownloadText || "")
    }
    AppLoadingIndicator {
        objectName: "album-sheet-loading"
        visible: body.face === "loading"
        anchors.horizontalCenter: parent.horizontalCenter
    }

    Column {
        objectName: "album-sheet-form"
        visible: body.face === "form"
        width: body.width
        spacing: 12

        AppText {
            objectName: "album-sheet-name"
            width: parent.width
            text: body.v.title || ""
            textStyle: Theme.text.titleMedium
            wrapMode: Text.Wrap
        }
        AppText {
            objectName: "album-sheet-host"
            width: parent.width
            text: "From " + (body.v.host || "")
            textStyle: Theme.text.bodySmall
            elide: Text.ElideRight
        }
        AppTextField {
            id: passwordField
            objectName: "album-sheet-password"
            visible: !!body.v.requiresPassword
            width: parent.width
            label: "Album password"
            obscure: true
            onEdited: text => {
                if (body.sheet)
                    body.sheet.setPassword(text);
            }
        }
        SecondaryButton {
            objectName: "album-sheet-unlock"
            visible: !!body.v.showUnlock
            fullWidth: true
            width: parent.width
            label: "Unlock"
            enabled: !!body.v.unlockEnabled
            onTapped: if (body.sheet) body.sheet.unlock()
        }
        AppText {
            objectName: "album-sheet-nas-note"
            visible: (body.v.nasName || "") !== ""
            width: parent.width
            text: "Saving to " + (body.v.nasName || "")
            textStyle: Theme.text.bodySmall
            color: Theme.colors.onSurfaceVariant
            elide: Text.ElideRight
        }
        AlbumDestinationPicker {
            width: parent.width
            sheet: body.sheet
        }
        StatusBanner {
            objectName: "album-sheet-error"
            visible: (body.v.error || "") !== ""
            width: parent.width
            icon: "warning_amber"
            tone: AppStatusTone.Danger
            message: body.v.error || ""
        }
        PrimaryButton {
            objectName: "album-sheet-save"
            fullWidth: true
            width: parent.width
            label: "Save to my Larkspen"
            busy: !!body.v.busy
            enabled: !!body.v.saveEnabled
            onTapped: if (body.sheet) body.sheet.save()
        }
    }
}

import QtQuick
import Larkspen
import Larkspen.Theme

// The body of the "Share" modal: a public link's form, then the made link with Share,
// Copy link and Done. One model per dialog, made once the modal hands over the file
// (one object: the modal sets its body's keys in an order of its own).
Column {
    id: dialog
    objectName: "share-dialog"
    property var modal: null
    // { fileId, fileName, isFolder }
    property var request: null
    property var model: null
    readonly property string face: model ? model.face : "loading"
    spacing: 16

    onRequestChanged: {
        if (!model && request)
            model = LarkspenApp.shareDialog(request.fileId, request.fileName, request.isFolder, dialog)
    }

    // Switch rows: a title, an optional subtitle, the switch at the end.
    component SwitchRow: Item {
        id: row
        property string title
        property string subtitle
        property bool on: false
        property bool interactive: true
        signal toggleRequested(bool wanted)
        width: parent ? parent.width : 0
        implicitHeight: Math.max(texts.implicitHeight, toggle.implicitHeight)
        Column {
            id: texts
            anchors.left: parent.left
            anchors.right: toggle.left
            anchors.rightMargin: 12
            anchors.verticalCenter: parent.verticalCenter
            spacing: 2
            AppText {
                width: parent.width
                wrapMode: Text.Wrap
                textFormat: Text.PlainText
                text: row.title
            }
            AppText {
                textStyle: Theme.text.bodySmall
                color: Theme.colors.onSurfaceVariant
                wrapMode: Text.Wrap
                width: parent.width
                visible: row.subtitle !== ""
                text: row.subtitle
            }
        }
        StateSwitch {
            id: toggle
            objectName: row.objectName !== "" ? row.objectName + "-switch" : ""
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            on: row.on
            interactive: row.interactive
            onToggleRequested: wanted => row.toggleRequested(wanted)
        }
    }

    AppLoadingIndicator {
        objectName: "share-role-loading"
        visible: dialog.face === "loading"
        anchors.horizontalCenter: parent.horizontalCenter
    }

    EmptyState {
        objectName: "share-guest"
        visible: dialog.face === "guest"
        width: parent.width
        icon: "lock"
        title: "Read-only access"
        message: "Guests can view shared files but cannot create new share links."
    }

    // The form.
    Column {
        objectName: "share-form"
        visible: dialog.face === "form"
        width: parent.width
        spacing: 16

        AppText {
            text: "Permission"
            weight: Font.DemiBold
        }
        AppSegmented {
            objectName: "share-permission"
            segments: dialog.model ? dialog.model.kinds : []
            selected: dialog.model ? dialog.model.kind : "download"
            onChanged: value => dialog.model.setKind(value)
        }
        StatusBanner {
            objectName: "share-not-viewable-warning"
            visible: dialog.model ? dialog.model.warnsNotViewable : false
            width: parent.width
            icon: "visibility_off"
            tone: AppStatusTone.Warning
            message: "People who open this link won't be able to see this file in a browser. Choose View and download instead."
        }
        Column {
            visible: dialog.model ? dialog.model.asksPhotoSize : false
            width: parent.width
            spacing: 8
            AppText {
                text: "Photo size"
                weight: Font.DemiBold
            }
            AppSegmented {
                objectName: "share-photo-size"
                segments: [{ value: "web", label: "Web copy" }, { value: "original", label: "Original" }]
                selected: dialog.model ? dialog.model.photoSize : "web"
                onChanged: value => dialog.model.setPhotoSize(value)
            }
            AppText {
                textStyle: Theme.text.bodySmall
                color: Theme.colors.onSurfaceVariant
                wrapMode: Text.Wrap
                width: parent.width
                text: "The web copy is smaller and leaves out camera and location details."
            }
        }
        AppText {
            textStyle: Theme.text.bodySmall
            color: Theme.colors.onSurfaceVariant
            wrapMode: Text.Wrap
            objectName: "share-preview-note"
            visible: dialog.model ? dialog.model.kind === "preview" : false
            width: parent.width
            text: "Photos preview inline with a watermark; other files show name and size only for now. The file can never be downloaded through this link."
        }
        Column {
            visible: dialog.model ? dialog.model.kind !== "preview" : true
            width: parent.width
            spacing: 12
            SwitchRow {
                objectName: "share-password-toggle"
                title: "Password protected"
                on: dialog.model ? dialog.model.passwordOn : false
                onToggleRequested: wanted => dialog.model.setPasswordOn(wanted)
            }
            AppTextField {
                id: password
                objectName: "share-password-field"
                visible: dialog.model ? dialog.model.passwordOn : false
                width: parent.width
                label: "Password"
                obscure: true
                onSubmitted: if (dialog.model) dialog.model.create(password.text)
            }
            Column {
                visible: dialog.model ? dialog.model.passwordOn : false
                width: parent.width
                spacing: 8
                AppText { text: "Stay unlocked for" }
                AppSegmented {
                    objectName: "share-unlock-ttl"
                    segments: [{ value: 900, label: "15 min" }, { value: 3600, label: "1 hour" }, { value: 86400, label: "1 day" }]
                    selected: dialog.model ? dialog.model.unlockSeconds : 3600
                    onChanged: value => dialog.model.setUnlockSeconds(value)
                }
            }
        }
        SwitchRow {
            objectName: "share-expiry-toggle"
            title: "Set expiry date"
            on: dialog.model ? dialog.model.expiryOn : false
            onToggleRequested: wanted => dialog.model.setExpiryOn(wanted)
        }
        AppTextButton {
            objectName: "share-pick-expiry"
            visible: dialog.model ? dialog.model.expiryOn : false
            icon: "calendar_today"
            label: "Expires: " + (dialog.model ? dialog.model.expiryText : "")
            onTapped: picker.open()
        }
        Column {
            visible: dialog.model ? dialog.model.showsLimit : false
            width: parent.width
            spacing: 8
            SwitchRow {
                objectName: "share-limit-toggle"
                title: "Download limit"
                on: dialog.model ? dialog.model.limitOn : false
                onToggleRequested: wanted => dialog.model.setLimitOn(wanted)
            }
            Row {
                visible: dialog.model ? dialog.model.limitOn : false
                spacing: 12
                AppIconButton {
                    objectName: "share-limit-dec"
                    icon: "remove"
                    tooltip: "Fewer"
                    enabled: dialog.model ? dialog.model.downloadLimit > 1 : false
                    onTapped: dialog.model.decreaseLimit()
                }
                AppText {
                    objectName: "share-limit-value"
                    anchors.verticalCenter: parent.verticalCenter
                    text: dialog.model ? String(dialog.model.downloadLimit) : ""
                }
                AppIconButton {
                    objectName: "share-limit-inc"
                    icon: "add"
                    tooltip: "More"
                    onTapped: dialog.model.increaseLimit()
                }
            }
        }
        Column {
            visible: dialog.model ? dialog.model.showsBranding : false
            width: parent.width
            spacing: 12
            SwitchRow {
                objectName: "share-branding-toggle"
                title: "Show my studio name and logo"
                subtitle: dialog.model ? dialog.model.studioSubtitle : ""
                on: dialog.model ? dialog.model.brandingOn : false
                onToggleRequested: wanted => dialog.model.setBrandingOn(wanted)
            }
            SwitchRow {
                objectName: "share-watermark-toggle"
                title: "Watermark the pictures"
                subtitle: dialog.model ? dialog.model.watermarkSubtitle : ""
                on: dialog.model ? dialog.model.watermarkOn : false
                interactive: dialog.model ? dialog.model.watermarkChangeable : false
                onToggleRequested: wanted => dialog.model.setWatermarkOn(wanted)
            }
            StatusBanner {
                objectName: "share-studio-profile-error"
                visible: dialog.model ? dialog.model.studioProfileFailed : false
                width: parent.width
                icon: "error"
                tone: AppStatusTone.Danger
                message: "Couldn't load your studio branding"
            }
        }
        StatusBanner {
            objectName: "share-create-error"
            visible: dialog.model ? dialog.model.error !== "" : false
            width: parent.width
            icon: "error"
            tone: AppStatusTone.Danger
            message: dialog.model ? dialog.model.error : ""
        }
        PrimaryButton {
            objectName: "share-create"
            fullWidth: true
            icon: "link"
            label: "Create Link"
            busy: dialog.model ? dialog.model.busy : false
            onTapped: dialog.model.create(password.text)
        }
    }

    // The made link.
    Column {
        objectName: "share-result"
        visible: dialog.face === "result"
        width: parent.width
        spacing: 16
        AppText {
            text: "Link Created"
            textStyle: Theme.text.titleMedium
        }
        AppCard {
            width: parent.width
            AppText {
                objectName: "share-url"
                width: parent.width
                elide: Text.ElideRight
                maximumLineCount: 1
                textFormat: Text.PlainText
                text: dialog.model ? dialog.model.createdAddress : ""
            }
        }
        Row {
            id: resultButtons
            width: parent.width
            spacing: 12
            PrimaryButton {
                objectName: "share-send"
                width: (resultButtons.width - resultButtons.spacing) / 2
                icon: "share"
                label: "Share"
                onTapped: dialog.model.shareLink()
            }
            SecondaryButton {
                objectName: "share-copy-url"
                width: (resultButtons.width - resultButtons.spacing) / 2
                icon: "content_copy"
                label: "Copy link"
                onTapped: dialog.model.copyLink()
            }
        }
        PrimaryButton {
            objectName: "share-done"
            fullWidth: true
            label: "Done"
            onTapped: if (dialog.modal) dialog.modal.done(true)
        }
    }

    ExpiryPicker {
        id: picker
        model: dialog.model
    }
}

import QtQuick
import Larkspen
import Larkspen.Theme

// A named tunnel made in the Cloudflare dashboard: its host name and tunnel token,
// saved on the NAS. The host name field is filled once, when the form is made.
Column {
    id: form
    objectName: "cloudflare-named-tunnel-form"
    spacing: 12

    readonly property var model: LarkspenApp.cloudflareNamedTunnel(form)
    readonly property var settings: LarkspenApp.settings
    readonly property bool configured: !!form.settings && !!form.settings.state
                                       && form.settings.state.remoteAccess.cloudflareConfigured === true
    readonly property bool saving: !!form.model && form.model.saving

    function save() {
        if (form.model && !form.saving) form.model.save(hostnameField.text, tokenField.text)
    }

    Component.onCompleted: hostnameField.text = form.model ? form.model.initialHostname : ""

    Connections {
        target: form.model
        function onTokenSaved() { tokenField.text = "" }
    }

    AppText {
        text: "Named tunnel (optional)"
        textStyle: Theme.text.titleSmall
    }
    AppText {
        width: parent.width
        text: "Pair your own domain with this tunnel instead of a random address. Create a named tunnel in your Cloudflare dashboard, then paste its token and the hostname you set up for it here."
        textStyle: Theme.text.bodySmall
        color: Theme.colors.onSurfaceVariant
        wrapMode: Text.Wrap
    }
    AppTextField {
        id: hostnameField
        objectName: "cloudflare-hostname"
        width: parent.width
        label: "Hostname"
        hint: "nas.example.com"
    }
    AppTextField {
        id: tokenField
        objectName: "cloudflare-token"
        width: parent.width
        label: "Tunnel token"
        hint: form.configured ? "Leave blank to keep the current token" : "Paste the token from your Cloudflare dashboard"
        obscure: true
        onSubmitted: form.save()
    }
    Item {
        width: parent.width
        height: Math.max(chip.height, saveButton.height)
        StatusChip {
            id: chip
            objectName: "cloudflare-token-chip"
            anchors.verticalCenter: parent.verticalCenter
            label: form.configured ? "Token saved" : "No token saved"
            tone: form.configured ? AppStatusTone.Success : AppStatusTone.Neutral
        }
        PrimaryButton {
            id: saveButton
            objectName: "cloudflare-save"
            visible: !form.saving
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            label: "Save"
            onTapped: form.save()
        }
        AppLoadingIndicator {
            objectName: "cloudflare-saving"
            visible: form.saving
            size: 24
            anchors.right: parent.right
            anchors.rightMargin: (saveButton.width - 24) / 2
            anchors.verticalCenter: parent.verticalCenter
        }
    }
}

import QtQuick
import Larkspen
import Larkspen.Theme

// The tunnel wizard: one Cloudflare API token, a domain of that account, a name; the
// NAS sets the tunnel up. Steps only go forward; the tab makes a new wizard (at the
// token step) each time it shows it again.
Column {
    id: wizard
    objectName: "cloudflare-wizard"
    spacing: 12

    readonly property var model: LarkspenApp.cloudflareWizard(wizard)
    readonly property string step: wizard.model ? wizard.model.step : "token"
    readonly property bool busy: !!wizard.model && wizard.model.busy
    readonly property string error: wizard.model ? wizard.model.error : ""

    function findDomains() {
        if (wizard.model && !wizard.busy) wizard.model.findDomains(tokenField.text)
    }
    function setUp() {
        if (wizard.model && !wizard.busy) wizard.model.setUp(nameField.text)
    }

    Connections {
        target: wizard.model
        // The token stays in the wizard's memory only; the field lets go of it.
        function onTokenTaken() { tokenField.text = "" }
    }

    StatusBanner {
        objectName: "cloudflare-wizard-error"
        visible: wizard.error !== ""
        width: parent.width
        icon: "error_outline"
        tone: AppStatusTone.Danger
        message: wizard.error
    }

    // token
    Column {
        objectName: "cloudflare-wizard-token-step"
        visible: wizard.step === "token"
        width: parent.width
        spacing: 12
        AppText {
            width: parent.width
            text: "Paste one Cloudflare API token and Larkspen does the rest. Create it at Cloudflare → My Profile → API Tokens, with exactly two permissions: Account → Cloudflare Tunnel → Edit, and Zone → DNS → Edit for the domain you want to use."
            textStyle: Theme.text.bodyMedium
            wrapMode: Text.Wrap
        }
        AppTextField {
            id: tokenField
            objectName: "cloudflare-wizard-token"
            width: parent.width
            label: "Cloudflare API token"
            obscure: true
            onSubmitted: wizard.findDomains()
        }
        PrimaryButton {
            objectName: "cloudflare-find-domains"
            label: "Find my domains"
            busy: wizard.busy
            onTapped: wizard.findDomains()
        }
    }

    // pickZone
    AppCard {
        objectName: "cloudflare-no-zones"
        visible: wizard.step === "pickZone" && !!wizard.model && wizard.model.zones.length === 0
        width: parent.width
        implicitHeight: noZonesText.height + 2 * inset
        AppText {
            id: noZonesText
            width: parent.width
            text: "That Cloudflare account has no domains yet. Add a domain to Cloudflare first, then come back — or keep using the temporary address until a Larkspen address is available."
            textStyle: Theme.text.bodyMedium
            wrapMode: Text.Wrap
        }
    }
    Column {
        objectName: "cloudflare-wizard-zones"
        visible: wizard.step === "pickZone" && !!wizard.model && wizard.model.zones.length > 0
        width: parent.width
        spacing: 8
        AppText {
            text: "Which domain?"
            textStyle: Theme.text.titleSmall
        }
        Repeater {
            model: wizard.model ? wizard.model.zones : []
            delegate: AppCard {
                required property var modelData
                required property int index
                objectName: "cloudflare-zone-" + modelData.id
                width: parent ? parent.width : 0
                implicitHeight: zoneRow.height + 2 * inset
                tappable: true
                onTapped: if (wizard.model) wizard.model.chooseZone(index)
                Row {
                    id: zoneRow
                    spacing: 12
                    AppIcon { glyph: "public"; size: 20; color: Theme.colors.primary; anchors.verticalCenter: parent.verticalCenter }
                    AppText {
                        objectName: "cloudflare-zone-name"
                        text: modelData.name
                        textStyle: Theme.text.bodyLarge
                        anchors.verticalCenter: parent.verticalCenter
                    }
                }
            }
        }
    }

    // name
    Column {
        objectName: "cloudflare-wizard-name-step"
        visible: wizard.step === "name"
        width: parent.width
        spacing: 12
        AppText {
            objectName: "cloudflare-wizard-name-intro"
            width: parent.width
            text: "Pick a name for this NAS on " + (wizard.model ? wizard.model.zoneName : "") + "."
            textStyle: Theme.text.bodyMedium
            wrapMode: Text.Wrap
        }
        AppTextField {
            id: nameField
            objectName: "cloudflare-wizard-name"
            width: parent.width
            label: "Name"
            hint: "nas"
            onSubmitted: wizard.setUp()
        }
        PrimaryButton {
            objectName: "cloudflare-set-up"
            label: "Set it up"
            busy: wizard.busy
            onTapped: wizard.setUp()
        }
    }

    // done
    AppCard {
        objectName: "cloudflare-wizard-done"
        visible: wizard.step === "done"
        width: parent.width
        implicitHeight: doneRow.height + 2 * inset
        Row {
            id: doneRow
            spacing: 12
            AppIcon { glyph: "check_circle"; color: Theme.status.success; anchors.verticalCenter: parent.verticalCenter }
            AppText {
                objectName: "cloudflare-wizard-done-text"
                width: wizard.width - 32 - 36
                text: "Your NAS is reachable at https://" + (wizard.model ? wizard.model.hostname : "")
                textStyle: Theme.text.bodyMedium
                wrapMode: Text.WrapAnywhere
                anchors.verticalCenter: parent.verticalCenter
            }
        }
    }
}

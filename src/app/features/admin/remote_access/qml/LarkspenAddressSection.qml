import QtQuick
import Larkspen
import Larkspen.Theme

// The makers' free per-NAS address, served through the tunnel: get it, copy it, turn
// it off. Hidden while the administrator's own tunnel token is in use and the address
// is off. Which layout shows follows the settings, re-read after every action.
AppCard {
    id: section
    objectName: "larkspen-address-section"

    // The tab: its configuration, its model (the impact check) and its question.
    property var host: null
    readonly property var ra: host && host.ra ? host.ra : ({})
    readonly property bool on: ra.larkspenAddress === true
    readonly property var model: LarkspenApp.larkspenAddressSection(section)
    readonly property bool busy: !!model && model.busy

    visible: on || ra.cloudflareConfigured !== true
    raised: true
    implicitHeight: body.height + 2 * inset

    function turnOff() {
        if (!section.model || !section.host) return
        const changes = { "cloudflareEnabled": false, "cloudflareHostname": "", "cloudflareUrl": "", "larkspenAddress": false }
        section.host.confirm.ask(section.host, section.host.model, changes, function (go) {
            if (go && section.visible && section.model) section.model.turnOff()
        })
    }

    Column {
        id: body
        width: section.width - 2 * section.inset
        spacing: 12

        // On.
        Item {
            visible: section.on
            width: parent.width
            height: Math.max(onTitle.implicitHeight, onChip.implicitHeight, 24)
            AppText {
                id: onTitle
                anchors.left: parent.left
                anchors.verticalCenter: parent.verticalCenter
                text: "Your free Larkspen address"
                textStyle: Theme.text.titleSmall
            }
            AppLoadingIndicator {
                objectName: "larkspen-address-busy-off"
                visible: section.busy && !!section.model && section.model.lastWasTurnOff
                size: 20
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
            }
            StatusChip {
                id: onChip
                objectName: "larkspen-address-on-chip"
                visible: !(section.busy && !!section.model && section.model.lastWasTurnOff)
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                label: "On"
                tone: AppStatusTone.Success
            }
        }
        Item {
            visible: section.on
            width: parent.width
            height: Math.max(hostText.implicitHeight, copyButton.implicitHeight)
            AppText {
                id: hostText
                objectName: "larkspen-address-host"
                anchors.left: parent.left
                anchors.right: copyButton.left
                anchors.rightMargin: 8
                anchors.verticalCenter: parent.verticalCenter
                text: section.ra.cloudflareHostname || ""
                textStyle: Theme.text.bodyLarge
                wrapMode: Text.WrapAtWordBoundaryOrAnywhere
            }
            AppIconButton {
                id: copyButton
                objectName: "larkspen-address-copy"
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                icon: "content_copy"
                tooltip: "Copy address"
                onTapped: if (section.model) section.model.copyAddress(section.ra.cloudflareHostname || "")
            }
        }
        AppText {
            objectName: "larkspen-address-warning"
            visible: section.on && (section.ra.larkspenAddressWarning || "") !== ""
            width: parent.width
            text: section.ra.larkspenAddressWarning || ""
            textStyle: Theme.text.bodySmall
            color: Theme.colors.onSurfaceVariant
            wrapMode: Text.Wrap
        }
        SecondaryButton {
            objectName: "larkspen-address-turn-off"
            visible: section.on
            enabled: !section.busy
            label: "Turn off"
            onTapped: section.turnOff()
        }

        // Off.
        StatusBanner {
            objectName: "larkspen-address-disabled"
            visible: !section.on && section.ra.larkspenAddressDisabled === true
            width: parent.width
            icon: "block"
            tone: AppStatusTone.Warning
            message: section.model ? section.model.disabledText : ""
        }
        Item {
            visible: !section.on
            width: parent.width
            height: Math.max(offTitle.implicitHeight, getSwitch.implicitHeight)
            AppText {
                id: offTitle
                anchors.left: parent.left
                anchors.right: getSwitch.left
                anchors.rightMargin: 12
                anchors.verticalCenter: parent.verticalCenter
                text: "Get a free Larkspen address"
                textStyle: Theme.text.titleSmall
                wrapMode: Text.Wrap
            }
            AppLoadingIndicator {
                objectName: "larkspen-address-busy-on"
                visible: section.busy
                size: 20
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
            }
            StateSwitch {
                id: getSwitch
                objectName: "larkspen-address-switch"
                visible: !section.busy
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                on: false
                onToggleRequested: function (wanted) { if (wanted && section.model) section.model.turnOn() }
            }
        }
        AppText {
            objectName: "larkspen-address-sample"
            visible: !section.on
            width: parent.width
            text: section.model ? section.model.sampleText : ""
            textStyle: Theme.text.bodySmall
            color: Theme.colors.onSurfaceVariant
            wrapMode: Text.Wrap
        }

        // The last action's failure, and its repeat.
        Column {
            visible: !!section.model && section.model.errorCode !== ""
            width: parent.width
            spacing: 4
            AppText {
                objectName: "larkspen-address-error"
                width: parent.width
                text: section.model ? section.model.errorText : ""
                textStyle: Theme.text.bodySmall
                color: Theme.colors.error
                wrapMode: Text.Wrap
            }
            AppTextButton {
                objectName: "larkspen-address-try-again"
                enabled: !section.busy
                label: "Try again"
                onTapped: if (section.model) section.model.tryAgain()
            }
        }

        AppText {
            objectName: "larkspen-address-footer"
            width: parent.width
            text: section.model ? section.model.footerText : ""
            textStyle: Theme.text.bodySmall
            color: Theme.colors.onSurfaceVariant
            wrapMode: Text.Wrap
        }
    }
}

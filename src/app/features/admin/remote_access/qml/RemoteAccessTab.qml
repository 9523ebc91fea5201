import QtQuick
import Larkspen
import Larkspen.Theme
import Larkspen.Admin.RemoteAccess

// "Remote Access": how the NAS can be reached from outside its home network, and the
// switches of its routes. Everything shown comes from the settings state; every change
// goes through the settings controller (its failures reach the frame's snack bar).
Item {
    id: tab
    objectName: "remote-access-tab"

    readonly property var settings: LarkspenApp.settings
    readonly property var sstate: settings ? settings.state : null
    readonly property var ra: sstate ? sstate.remoteAccess : ({})
    readonly property bool unconfirmed: !!sstate && sstate.remoteAccessUnconfirmed === true
    readonly property var model: LarkspenApp.remoteAccessTab(tab)
    readonly property bool cloudflareOn: ra.cloudflareEnabled === true
    readonly property bool p2pOn: ra.p2pEnabled === true
    readonly property bool freeAddressOn: ra.larkspenAddress === true

    property RemoteAccessConfirm confirm: RemoteAccessConfirm {}

    function switchCloudflare(wanted) {
        if (!tab.model) return
        if (wanted) {
            tab.model.setCloudflareEnabled(true)
            return
        }
        tab.confirm.ask(tab, tab.model, { "cloudflareEnabled": false }, function (go) {
            if (go && tab.model) tab.model.setCloudflareEnabled(false)
        })
    }
    function switchP2p(wanted) {
        if (!tab.model) return
        if (wanted) {
            tab.model.turnOnP2p()
            return
        }
        tab.confirm.ask(tab, tab.model, { "p2pEnabled": false }, function (go) {
            if (go && tab.visible && tab.model) tab.model.turnOffP2p()
        })
    }

    ContentConstraint {
        anchors.fill: parent
        maxWidth: 720 + 32
        Flickable {
            id: scroller
            objectName: "remote-access-scroll"
            anchors.fill: parent
            contentHeight: column.height + 32
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            Column {
                id: column
                x: 16
                y: 16
                width: scroller.width - 32
                spacing: 16

                StatusBanner {
                    objectName: "remote-access-unconfirmed"
                    visible: tab.unconfirmed
                    width: column.width
                    icon: "warning"
                    tone: AppStatusTone.Warning
                    message: "Your last change could not be confirmed. The NAS may already have applied it, so the settings below may be out of date."
                    action: Component {
                        AppTextButton {
                            objectName: "remote-access-check-again"
                            label: "Check again"
                            onTapped: if (tab.model) tab.model.recheck()
                        }
                    }
                }

                StatusBanner {
                    objectName: "remote-reachability-banner"
                    width: column.width
                    readonly property bool outside: tab.cloudflareOn || tab.p2pOn
                    icon: outside ? "public" : "home"
                    tone: outside ? AppStatusTone.Success : AppStatusTone.Warning
                    message: outside ? "Reachable from outside your home network" : "Reachable only on your home network"
                }

                StatusBanner {
                    objectName: "remote-port-note"
                    visible: !!tab.model && tab.model.portNote !== ""
                    width: column.width
                    icon: "warning"
                    tone: AppStatusTone.Warning
                    message: tab.model ? tab.model.portNote : ""
                }

                AppCard {
                    objectName: "cloudflare-card"
                    width: column.width
                    implicitHeight: tunnelColumn.height + 2 * inset
                    Column {
                        id: tunnelColumn
                        width: column.width - 32
                        spacing: 12
                        CardHeading { icon: "cloud"; title: "Cloudflare Tunnel" }
                        // The free Larkspen address section.
                        LarkspenAddressSection { host: tab; width: parent.width }
                        SwitchRow {
                            objectName: "cloudflare-switch-row"
                            visible: !tab.freeAddressOn
                            width: parent.width
                            label: "Enable Cloudflare Tunnel"
                            switchKey: "cloudflare-switch"
                            on: tab.cloudflareOn
                            onToggleRequested: function (wanted) { tab.switchCloudflare(wanted) }
                        }
                        StatusBanner {
                            objectName: "cloudflare-temporary-warning"
                            visible: tab.cloudflareOn && tab.ra.cloudflareConfigured !== true
                            width: parent.width
                            icon: "warning"
                            tone: AppStatusTone.Warning
                            message: "Temporary address. This is a free Cloudflare test address: it changes every time the NAS restarts, and live updates (upload progress, new files appearing) will not work. Set up your own domain below for an address that stays put."
                        }
                        Row {
                            objectName: "cloudflare-address"
                            visible: tab.cloudflareOn && !tab.freeAddressOn
                            width: parent.width
                            spacing: 8
                            readonly property string shown: tab.model ? tab.model.effectiveUrl(tab.ra.cloudflareHostname || "",
                                                                                                 tab.ra.cloudflareUrl || "") : ""
                            AppIcon { glyph: "link"; size: 20; color: Theme.colors.primary }
                            AppText {
                                objectName: "cloudflare-address-text"
                                width: parent.width - 28
                                text: parent.shown !== "" ? parent.shown : "Not configured"
                                textStyle: Theme.text.bodyMedium
                                wrapMode: Text.WrapAnywhere
                            }
                        }
                        AppText {
                            objectName: "cloudflare-free-address-note"
                            visible: tab.cloudflareOn && tab.freeAddressOn
                            width: parent.width
                            text: "Setting up your own domain replaces your free Larkspen address."
                            textStyle: Theme.text.bodySmall
                            color: Theme.colors.onSurfaceVariant
                            wrapMode: Text.Wrap
                        }
                        // The tunnel wizard and the named-tunnel form.
                        // Made anew each time the tunnel comes on: it starts again at its first step.
                        Loader {
                            objectName: "cloudflare-wizard-slot"
                            active: tab.cloudflareOn
                            visible: active
                            width: parent.width
                            sourceComponent: CloudflareWizard {}
                        }
                        Loader {
                            objectName: "cloudflare-named-tunnel-slot"
                            active: tab.cloudflareOn && !tab.freeAddressOn
                            visible: active
                            width: parent.width
                            sourceComponent: CloudflareNamedTunnelForm {}
                        }
                    }
                }

                AppCard {
                    objectName: "p2p-card"
                    width: column.width
                    implicitHeight: p2pColumn.height + 2 * inset
                    Column {
                        id: p2pColumn
                        width: column.width - 32
                        spacing: 12
                        CardHeading { icon: "lock"; title: "Larkspen Connect" }
                        SwitchRow {
                            objectName: "p2p-switch-row"
                            width: parent.width
                            label: "Enable direct encrypted connections"
                            switchKey: "p2p-switch"
                            on: tab.p2pOn
                            onToggleRequested: function (wanted) { tab.switchP2p(wanted) }
                        }
                        SymmetricNatWarning {
                            visible: tab.p2pOn && tab.ra.natType === "symmetric"
                            width: parent.width
                        }
                        AppText {
                            objectName: "p2p-nat-note"
                            visible: tab.p2pOn && tab.ra.natType !== "symmetric"
                            width: parent.width
                            text: "Checked from this NAS only. Whether another device reaches it directly also depends on the network that device is on at the time."
                            textStyle: Theme.text.bodySmall
                            color: Theme.colors.onSurfaceVariant
                            wrapMode: Text.Wrap
                        }
                    }
                }

                // The custom-domain section.
                CustomDomainSection { host: tab; width: column.width }
            }
        }
    }
}

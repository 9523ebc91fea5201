import QtQuick
import Larkspen
import Larkspen.Theme

// "Custom Domain & TLS": the administrator's own host name with a certificate the NAS
// obtains itself. The switch state comes from the settings; the fields, the test and
// the domain's health are the section's own.
AppCard {
    id: section
    objectName: "custom-domain-section"

    // The tab: its configuration, its model (the impact check) and its question.
    property var host: null
    readonly property var ra: host && host.ra ? host.ra : ({})
    readonly property bool on: ra.customDomainEnabled === true
    readonly property var model: LarkspenApp.customDomainSection(section)
    readonly property bool blank: !model || model.domainBlank
    readonly property bool saving: !!model && model.saving
    readonly property bool testing: !!model && model.testing

    implicitHeight: body.height + 2 * inset

    function disable() {
        if (!section.model || !section.host) return
        section.host.confirm.ask(section.host, section.host.model, { "customDomainEnabled": false }, function (go) {
            if (go && section.model) section.model.save(false)
        })
    }

    Column {
        id: body
        width: section.width - 2 * section.inset
        spacing: 12

        Item {
            width: parent.width
            height: Math.max(heading.implicitHeight, chip.implicitHeight)
            CardHeading {
                id: heading
                icon: "lock"
                title: "Custom Domain & TLS"
                anchors.verticalCenter: parent.verticalCenter
            }
            StatusChip {
                id: chip
                objectName: "custom-domain-chip"
                visible: section.on
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                label: !!section.model && section.model.healthy ? "Live" : "Activating"
                tone: !!section.model && section.model.healthy ? AppStatusTone.Success : AppStatusTone.Warning
            }
        }
        AppText {
            width: parent.width
            text: "Reach this device at an address you own, with a real, trusted certificate — no third party in the middle."
            textStyle: Theme.text.bodyMedium
            color: Theme.colors.onSurfaceVariant
            wrapMode: Text.Wrap
        }
        AppTextField {
            id: domainField
            objectName: "custom-domain-field"
            width: parent.width
            label: "Domain"
            hint: "nas.example.com"
            inputMethodHints: Qt.ImhUrlCharactersOnly | Qt.ImhNoAutoUppercase
            onEdited: function (value) { if (section.model) section.model.domain = value }
        }
        AppTextField {
            id: emailField
            objectName: "custom-domain-email"
            width: parent.width
            label: "Contact email"
            hint: "you@example.com"
            inputMethodHints: Qt.ImhEmailCharactersOnly | Qt.ImhNoAutoUppercase
            onEdited: function (value) { if (section.model) section.model.email = value }
            onSubmitted: if (section.model) section.model.submitEmail()
        }
        AppCard {
            objectName: "custom-domain-dns-card"
            visible: !section.blank
            raised: true
            width: parent.width
            implicitHeight: dns.height + 2 * inset
            Column {
                id: dns
                width: parent.width
                spacing: 8
                AppText {
                    width: parent.width
                    text: "Set up DNS and port forwarding"
                    textStyle: Theme.text.titleSmall
                    wrapMode: Text.Wrap
                }
                AppText {
                    objectName: "custom-domain-dns-text"
                    width: parent.width
                    text: section.model ? section.model.dnsText : ""
                    textFormat: Text.PlainText
                    textStyle: Theme.text.bodySmall
                    wrapMode: Text.WrapAtWordBoundaryOrAnywhere
                }
                AppText {
                    objectName: "custom-domain-port-text"
                    width: parent.width
                    text: section.model ? section.model.portText : ""
                    textFormat: Text.PlainText
                    textStyle: Theme.text.bodySmall
                    wrapMode: Text.WrapAtWordBoundaryOrAnywhere
                }
            }
        }
        StatusBanner {
            objectName: "custom-domain-test-error"
            visible: !!section.model && section.model.testError !== ""
            width: parent.width
            icon: "error"
            tone: AppStatusTone.Danger
            message: section.model ? section.model.testError : ""
        }
        StatusBanner {
            objectName: "custom-domain-test-passed"
            visible: !!section.model && section.model.testPassed
            width: parent.width
            icon: "check_circle"
            tone: AppStatusTone.Success
            message: "This domain is reachable and ready to activate."
        }
        StatusBanner {
            objectName: "custom-domain-live"
            visible: section.on && !!section.model && section.model.liveText !== ""
            width: parent.width
            icon: "verified"
            tone: AppStatusTone.Success
            message: section.model ? section.model.liveText : ""
        }
        Row {
            spacing: 12
            Item {
                width: testButton.implicitWidth
                height: testButton.implicitHeight
                SecondaryButton {
                    id: testButton
                    objectName: "custom-domain-test"
                    visible: !section.testing
                    enabled: !section.blank
                    label: "Test setup"
                    onTapped: if (section.model) section.model.test()
                }
                AppLoadingIndicator {
                    objectName: "custom-domain-testing"
                    visible: section.testing
                    size: 20
                    anchors.centerIn: parent
                }
            }
            PrimaryButton {
                objectName: "custom-domain-activate"
                enabled: !section.blank
                busy: section.saving
                label: section.on ? "Save" : "Activate"
                onTapped: if (section.model) section.model.save(true)
            }
            AppTextButton {
                objectName: "custom-domain-disable"
                visible: section.on && !section.saving
                label: "Disable"
                onTapped: section.disable()
            }
        }
    }

    Component.onCompleted: {
        if (!section.model) return
        domainField.text = section.model.domain
        emailField.text = section.model.email
    }
}

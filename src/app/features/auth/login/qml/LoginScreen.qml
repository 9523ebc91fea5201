import QtQuick
import Larkspen
import Larkspen.Theme
import Larkspen.Auth.Phone
import Larkspen.Claim

// The screen of /login. On the desktop: the browser sign-in, and single sign-on when
// the active NAS offers it. It never navigates on success: the sign-in state changes
// and the router moves on.
Item {
    id: page
    objectName: "login-screen"

    property var route: null
    readonly property var auth: LarkspenApp.auth
    // The screen's own flow; it goes with the screen.
    readonly property var flow: LarkspenApp.loginFlow(page)
    readonly property var flowState: flow.state
    readonly property bool ssoShown: flowState.ssoEnabled && flow.browserForm
    readonly property string ssoLabel: flowState.ssoDisplayName !== ""
                                       ? "Sign in with " + flowState.ssoDisplayName
                                       : "Sign in with your organization"
    // LarkspenApp.auth reads null while the page is torn down.
    readonly property string ssoMessage: flowState.ssoMessage !== "" ? flowState.ssoMessage
                                         : auth ? auth.state.ssoMessage : ""
    readonly property bool ssoCodeShown: ssoMessage !== "" && (flowState.ssoAwaitingOtp
                                                               || (!!auth && auth.state.ssoAwaitingOtp))

    function confirmCode() {
        if (!page.flowState.ssoBusy)
            page.flow.confirmSsoCode(codeField.text);
    }

    AuthScaffold {
        id: scaffold
        objectName: "login-scaffold"
        anchors.fill: parent
        subtitle: "Sign in to access your personal cloud."
        heroTitle: "Your files, on your own hardware."
        heroBody: "Larkspen turns your NAS into a private cloud \u2014 photos, media and documents, shared with the people you choose. No subscriptions, no third-party servers."
        features: [{ icon: "verified_user_outlined", label: "End-to-end on your network" },
                   { icon: "devices_outlined", label: "Web, Android and iOS" },
                   { icon: "group_outlined", label: "Share with family and teams" }]
        claimPanel: claimPanel.available ? claimPanel : null

        header: Column {
            spacing: 8
            AppText {
                objectName: "login-welcome"
                width: parent.width
                text: "Welcome back"
                textStyle: Theme.text.headlineSmall
            }
            AppText {
                width: parent.width
                text: "Sign in to access your personal cloud."
                textStyle: Theme.text.bodyMedium
                color: Theme.colors.onSurfaceVariant
                wrapMode: Text.Wrap
            }
        }

        child: Column {
            id: formColumn
            spacing: 16

            AppCard {
                objectName: "login-card"
                width: parent.width
                inset: 24

                Column {
                    id: form
                    width: formColumn.width - 48
                    spacing: 16

                    // Phone mode (identities that do not sign in through the browser):
                    // the phone form.
                    Loader {
                        objectName: "login-phone-mode"
                        active: !page.flow.browserForm
                        visible: active
                        width: parent.width
                        sourceComponent: PhoneEntryForm {
                            width: form.width
                        }
                    }

                    PrimaryButton {
                        objectName: "login-browser"
                        fullWidth: true
                        label: page.flowState.waiting ? "Waiting for your browser\u2026" : "Sign in with your browser"
                        enabled: !page.flowState.waiting
                        onTapped: page.flow.signInWithBrowser()
                    }
                    SecondaryButton {
                        objectName: "login-browser-restart"
                        visible: page.flowState.waiting
                        fullWidth: true
                        label: "Start again"
                        onTapped: page.flow.signInWithBrowser()
                    }
                    AppText {
                        objectName: "login-browser-note"
                        width: parent.width
                        text: "A browser window will open to verify your identity and phone number."
                        textStyle: Theme.text.bodySmall
                        color: Theme.colors.onSurfaceVariant
                        horizontalAlignment: Text.AlignHCenter
                        wrapMode: Text.Wrap
                    }
                    AppText {
                        objectName: "login-browser-error"
                        visible: page.flowState.browserError !== ""
                        width: parent.width
                        text: page.flowState.browserError
                        textStyle: Theme.text.bodySmall
                        color: Theme.colors.error
                        horizontalAlignment: Text.AlignHCenter
                        wrapMode: Text.Wrap
                    }

                    // Single sign-on at the active NAS, after an "or" divider.
                    Column {
                        objectName: "login-sso-section"
                        visible: page.ssoShown
                        width: parent.width
                        spacing: 16

                        Row {
                            width: parent.width
                            spacing: 12
                            Rectangle {
                                anchors.verticalCenter: parent.verticalCenter
                                width: (parent.width - orText.width - 24) / 2
                                height: 1
                                color: Theme.colors.outlineVariant
                            }
                            AppText {
                                id: orText
                                text: "or"
                                textStyle: Theme.text.bodySmall
                                color: Theme.colors.onSurfaceVariant
                            }
                            Rectangle {
                                anchors.verticalCenter: parent.verticalCenter
                                width: (parent.width - orText.width - 24) / 2
                                height: 1
                                color: Theme.colors.outlineVariant
                            }
                        }
                        SecondaryButton {
                            objectName: "login-sso"
                            fullWidth: true
                            icon: "business_outlined"
                            label: page.flowState.ssoBusy ? "Signing in\u2026" : page.ssoLabel
                            enabled: !page.flowState.ssoBusy
                            onTapped: page.flow.signInWithSso()
                        }
                        AppText {
                            objectName: "login-sso-message"
                            visible: page.ssoMessage !== ""
                            width: parent.width
                            text: page.ssoMessage
                            textStyle: Theme.text.bodySmall
                            color: Theme.colors.error
                            horizontalAlignment: Text.AlignHCenter
                            wrapMode: Text.Wrap
                        }
                        AppTextField {
                            id: codeField
                            objectName: "login-sso-otp"
                            visible: page.ssoCodeShown
                            width: parent.width
                            label: "Confirmation code"
                            inputMethodHints: Qt.ImhDigitsOnly
                            onSubmitted: page.confirmCode()
                        }
                        PrimaryButton {
                            objectName: "login-sso-otp-submit"
                            visible: page.ssoCodeShown
                            fullWidth: true
                            label: page.flowState.ssoBusy ? "Signing in\u2026" : "Confirm code"
                            enabled: !page.flowState.ssoBusy
                            onTapped: page.confirmCode()
                        }
                    }
                }
            }

            AppTextButton {
                objectName: "login-privacy-policy"
                anchors.horizontalCenter: parent.horizontalCenter
                label: "Privacy policy"
                onTapped: page.flow.openPrivacyPolicy()
            }
        }
    }

    // The NAS service on this computer, shown while its claim information is available;
    // it polls that information as long as the screen lives.
    ClaimPanel {
        id: claimPanel
        objectName: "login-claim-panel"
    }
}

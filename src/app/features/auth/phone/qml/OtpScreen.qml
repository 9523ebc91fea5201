import QtQuick
import Larkspen
import Larkspen.Theme

// The screen of /otp: the six-digit code texted to the phone, verified by the
// sign-in controller. It never navigates on success: the state changes and the
// router moves on.
Item {
    id: page
    objectName: "otp-screen"

    property var route: null
    readonly property var flow: LarkspenApp.otpFlow(page)
    readonly property var flowState: flow.state
    readonly property bool busy: flowState.verifying || flowState.resending
    // Back only when this stack has something under the screen (none after a redirect).
    property bool canGoBack: false

    Component.onCompleted: canGoBack = LarkspenApp.router.canPop()

    AuthScaffold {
        anchors.fill: parent
        subtitle: "Confirm your phone to continue."

        child: Column {
            spacing: 16

            AppIconButton {
                objectName: "otp-back"
                visible: page.canGoBack
                icon: "arrow_back"
                tooltip: "Back"
                onTapped: LarkspenApp.router.pop()
            }
            AppIcon {
                anchors.horizontalCenter: parent.horizontalCenter
                glyph: "sms_outlined"
                size: 48
                color: Theme.colors.primary
            }
            AppText {
                width: parent.width
                text: "Enter verification code"
                textStyle: Theme.text.headlineSmall
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
            }
            Row {
                anchors.horizontalCenter: parent.horizontalCenter
                AppText {
                    objectName: "otp-lead"
                    text: "We sent a 6-digit code to "
                    textStyle: Theme.text.bodyMedium
                    color: Theme.colors.onSurfaceVariant
                }
                AppText {
                    objectName: "otp-masked-phone"
                    visible: page.flow.maskedPhone !== ""
                    text: page.flow.maskedPhone
                    textStyle: Theme.text.bodyMedium
                    weight: 700
                }
            }
            OtpBoxesInput {
                id: boxes
                objectName: "otp-field"
                anchors.horizontalCenter: parent.horizontalCenter
                width: Math.min(parent.width, implicitWidth)
                enabled: !page.busy
                onChanged: page.flow.clearError()
                onSubmitted: page.flow.verify(boxes.text)
            }
            AppText {
                objectName: "otp-error"
                visible: page.flowState.error !== ""
                width: parent.width
                text: page.flowState.error
                textStyle: Theme.text.bodySmall
                color: Theme.colors.error
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
            }
            PrimaryButton {
                objectName: "otp-submit"
                fullWidth: true
                label: page.flowState.verifying ? "Verifying\u2026" : "Verify"
                enabled: !page.busy
                onTapped: page.flow.verify(boxes.text)
            }
            HumanCheck {
                onToken: value => page.flow.humanCheckPassed(value)
                onExpired: page.flow.humanCheckCleared()
            }
            Row {
                anchors.horizontalCenter: parent.horizontalCenter
                AppText {
                    anchors.verticalCenter: parent.verticalCenter
                    text: "Didn't receive a code? "
                    textStyle: Theme.text.bodyMedium
                    color: Theme.colors.onSurfaceVariant
                }
                AppTextButton {
                    objectName: "otp-resend"
                    label: page.flowState.resending ? "Sending\u2026" : "Resend Code"
                    enabled: !page.busy && !page.flowState.blocked
                    onTapped: page.flow.resend()
                }
            }
        }
    }
}

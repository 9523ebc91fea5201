import QtQuick
import Larkspen
import Larkspen.Theme
import Larkspen.AccountDeletion

// The screen of /profile-completion: first name, last name and e-mail for a cloud
// identity that has no name yet. It never navigates: the status moves on and the
// router follows.
Item {
    id: page
    objectName: "profile-completion-screen"

    property var route: null
    readonly property var flow: LarkspenApp.profileCompletionFlow(page)
    readonly property bool saving: flow.state.saving
    // The checks show once finishing was tried.
    property bool checked: false
    readonly property bool emailAccepted: flow.emailAccepted(emailField.text)

    function finish() {
        page.checked = true;
        if (page.saving || !firstField.validate() || !lastField.validate() || !emailField.validate())
            return;
        page.flow.finish(emailField.text, firstField.text, lastField.text);
    }

    // Filled once: later changes of the sign-in state never overwrite typing.
    Component.onCompleted: {
        const state = LarkspenApp.auth.state;
        firstField.text = state.firstName;
        lastField.text = state.lastName;
        emailField.text = state.email;
    }

    AuthScaffold {
        anchors.fill: parent
        subtitle: "Just a few details before you get started."

        child: Column {
            id: content
            spacing: 16

            StepIndicator {
                objectName: "profile-steps"
                width: content.width
                compact: true
                segmentCount: 3
                current: 3
            }
            Column {
                width: content.width
                spacing: 4
                AppText {
                    width: parent.width
                    text: "Complete your profile"
                    textStyle: Theme.text.headlineSmall
                    weight: 700
                    wrapMode: Text.Wrap
                }
                AppText {
                    width: parent.width
                    text: "Tell us who you are to finish setup."
                    textStyle: Theme.text.bodyMedium
                    color: Theme.colors.onSurfaceVariant
                    wrapMode: Text.Wrap
                }
            }
            AppCard {
                objectName: "profile-card"
                width: content.width
                inset: 24
                Column {
                    width: content.width - 48
                    spacing: 16
                    AppTextField {
                        id: firstField
                        objectName: "profile-first-name"
                        width: parent.width
                        labelAbove: true
                        label: "First Name"
                        hint: "e.g. Jane"
                        validator: function (value) {
                            return page.checked ? page.flow.nameError(value) : "";
                        }
                        onSubmitted: lastField.field.forceActiveFocus()
                    }
                    AppTextField {
                        id: lastField
                        objectName: "profile-last-name"
                        width: parent.width
                        labelAbove: true
                        label: "Last Name"
                        hint: "e.g. Doe"
                        validator: function (value) {
                            return page.checked ? page.flow.nameError(value) : "";
                        }
                        onSubmitted: emailField.field.forceActiveFocus()
                    }
                    AppTextField {
                        id: emailField
                        objectName: "profile-email"
                        width: parent.width
                        labelAbove: true
                        label: "Email Address"
                        hint: "jane.doe@example.com"
                        inputMethodHints: Qt.ImhEmailCharactersOnly
                        validator: function (value) {
                            return page.checked ? page.flow.emailError(value) : "";
                        }
                        suffix: page.emailAccepted ? tick : null
                        onSubmitted: {
                            if (!page.saving)
                                page.finish();
                        }
                    }
                }
            }
            PrimaryButton {
                objectName: "profile-submit"
                fullWidth: true
                label: "Finish"
                icon: "arrow_forward"
                busy: page.saving
                enabled: !page.saving
                onTapped: page.finish()
            }
            DeleteAccountLink {
                width: content.width
            }
        }
    }

    Component {
        id: tick
        AppIcon {
            objectName: "profile-email-tick"
            glyph: "check_circle_rounded"
            size: 20
            color: Theme.status.success
        }
    }
}

import QtQuick
import QtQuick.Controls.Basic as B
import QtQuick.Layouts
import Larkspen
import Larkspen.Theme

// "/settings/profile": the user's name and e-mail on the active NAS, the photo, and
// the ways to the password change and the account deletion. The fields are filled
// from the profile at opening, then once when a profile with an id arrives while the
// page is not seeded yet; never again.
Item {
    id: page
    objectName: "profile-screen"

    property var route: null
    readonly property var router: LarkspenApp.router
    readonly property var settings: LarkspenApp.settings
    readonly property var sstate: settings ? settings.state : null
    readonly property var profile: sstate ? sstate.profile : ({})
    readonly property bool uploading: !!sstate && sstate.avatarUploading
    readonly property var model: LarkspenApp.profileScreen(page)
    property bool seeded: false

    function seedFrom(p) {
        nameField.text = p.displayName || ""
        emailField.text = p.email || ""
    }
    function save() {
        if (page.model)
            page.model.save(nameField.text, emailField.text)
    }
    function showPasswordChange() {
        const modal = Modals.showAppModal(page, passwordBody, "Change Password", {
            "actions": [passwordCancel, passwordConfirm]
        })
        // The page may be gone by then: the model goes with it.
        modal.finished.connect(result => {
            if (result === true && page.model)
                page.model.passwordChangeRequested()
        })
    }

    Component.onCompleted: {
        const p = page.profile || {}
        page.seeded = !!p.id
        page.seedFrom(p)
    }
    onProfileChanged: {
        if (!page.seeded && page.profile && !!page.profile.id) {
            page.seeded = true
            page.seedFrom(page.profile)
        }
    }

    Component {
        id: passwordBody
        Item {
            property var modal: null
            implicitWidth: 400
            implicitHeight: passwordText.implicitHeight
            AppText {
                id: passwordText
                width: parent.width
                wrapMode: Text.WordWrap
                text: "To change your password, you will receive an OTP on your verified phone number."
            }
        }
    }
    Component {
        id: passwordCancel
        AppTextButton {
            property var modal: null
            objectName: "profile-change-password-cancel"
            label: "Cancel"
            onTapped: modal.done(false)
        }
    }
    Component {
        id: passwordConfirm
        PrimaryButton {
            property var modal: null
            objectName: "profile-change-password-confirm"
            label: "Send OTP"
            onTapped: modal.done(true)
        }
    }

    Rectangle {
        anchors.fill: parent
        gradient: Gradient {
            GradientStop { position: 0; color: Theme.tokens.canvas }
            GradientStop { position: 1; color: Theme.colors.surface }
        }
    }

    Rectangle {
        id: appBar
        objectName: "profile-app-bar"
        width: parent.width
        height: 64
        color: Theme.colors.surface
        z: 1
        AppIconButton {
            objectName: "profile-back"
            x: 16
            anchors.verticalCenter: parent.verticalCenter
            icon: "arrow_back"
            tooltip: "Back"
            onTapped: if (page.router) page.router.pop()
        }
        AppText {
            x: 72
            anchors.verticalCenter: parent.verticalCenter
            text: "Profile"
            textStyle: Theme.text.titleLarge
        }
    }

    B.ScrollView {
        id: scroller
        objectName: "profile-list"
        anchors.fill: parent
        anchors.topMargin: appBar.height
        contentWidth: availableWidth

        Item {
            width: scroller.availableWidth
            implicitHeight: content.implicitHeight + 48

            ColumnLayout {
                id: content
                width: Math.min(parent.width - 48, 480)
                x: Math.max(24, (parent.width - width) / 2)
                y: 24
                spacing: 16

                AppAvatar {
                    id: avatar
                    objectName: "profile-avatar"
                    Layout.alignment: Qt.AlignHCenter
                    name: page.profile.displayName || ""
                    imageUrl: page.profile.avatarUrl || ""
                    imageBytes: page.model ? page.model.avatarSource : ""
                    radius: 48
                    editable: !page.uploading
                    busy: page.uploading
                    onEdit: if (!page.uploading && page.model) page.model.changePhoto()
                }
                AppText {
                    objectName: "profile-header-name"
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignHCenter
                    text: page.profile.displayName || ""
                    textStyle: Theme.text.titleMedium
                    elide: Text.ElideRight
                }

                AppCard {
                    objectName: "profile-details-card"
                    Layout.fillWidth: true
                    implicitHeight: details.implicitHeight + 2 * inset
                    ColumnLayout {
                        id: details
                        width: parent.width
                        spacing: 12
                        AppText {
                            text: "Edit Details"
                            textStyle: Theme.text.titleMedium
                        }
                        AppTextField {
                            id: nameField
                            objectName: "profile-name"
                            Layout.fillWidth: true
                            label: "Name"
                            onSubmitted: emailField.field.forceActiveFocus()
                        }
                        AppTextField {
                            id: emailField
                            objectName: "profile-email"
                            Layout.fillWidth: true
                            label: "Email"
                            inputMethodHints: Qt.ImhEmailCharactersOnly
                            onSubmitted: page.save()
                        }
                        PrimaryButton {
                            objectName: "profile-save"
                            Layout.fillWidth: true
                            fullWidth: true
                            label: "Save Changes"
                            onTapped: page.save()
                        }
                    }
                }

                AppCard {
                    objectName: "profile-security-card"
                    Layout.fillWidth: true
                    implicitHeight: security.implicitHeight + 2 * inset
                    ColumnLayout {
                        id: security
                        width: parent.width
                        spacing: 12
                        AppText {
                            text: "Security"
                            textStyle: Theme.text.titleMedium
                        }
                        AppText {
                            Layout.fillWidth: true
                            text: "Update password or manage authentication settings."
                            wrapMode: Text.WordWrap
                            color: Theme.colors.onSurfaceVariant
                        }
                        SecondaryButton {
                            objectName: "profile-change-password"
                            Layout.fillWidth: true
                            fullWidth: true
                            label: "Change Password"
                            onTapped: page.showPasswordChange()
                        }
                    }
                }

                AppCard {
                    objectName: "profile-delete-card"
                    Layout.fillWidth: true
                    implicitHeight: deletion.implicitHeight + 2 * inset
                    ColumnLayout {
                        id: deletion
                        width: parent.width
                        spacing: 12
                        AppText {
                            text: "Delete account"
                            textStyle: Theme.text.titleMedium
                            color: Theme.colors.error
                        }
                        AppText {
                            Layout.fillWidth: true
                            text: "Permanently delete your Larkspen account."
                            wrapMode: Text.WordWrap
                            color: Theme.colors.onSurfaceVariant
                        }
                        DestructiveButton {
                            objectName: "profile-delete-account"
                            Layout.fillWidth: true
                            fullWidth: true
                            label: "Delete account"
                            onTapped: if (page.router) page.router.push("/settings/profile/delete-account")
                        }
                    }
                }
            }
        }
    }
}

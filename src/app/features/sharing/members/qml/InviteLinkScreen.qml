import QtQuick
import Larkspen
import Larkspen.Theme

// An invitation to join this NAS: role, uses and lifetime, then the token shown once.
// Pushed as a page; its model, and so the token, goes with it.
Item {
    id: page
    objectName: "invite-link-screen"

    property var invite: null
    readonly property bool revealed: invite ? invite.hasResult : false

    Component.onCompleted: page.invite = LarkspenApp.inviteLink(page)

    function leave() {
        if (LarkspenApp.router)
            LarkspenApp.router.pop();
    }

    // A minus button, the value, a plus button.
    component Stepper: Row {
        id: stepper
        property string key
        property string text
        property bool canDecrease: true
        signal decrease()
        signal increase()
        spacing: 12
        AppIconButton {
            objectName: stepper.key + "-dec"
            anchors.verticalCenter: parent.verticalCenter
            icon: "remove"
            tooltip: "Fewer"
            enabled: stepper.canDecrease
            onTapped: stepper.decrease()
        }
        AppText {
            objectName: stepper.key + "-value"
            anchors.verticalCenter: parent.verticalCenter
            textFormat: Text.PlainText
            text: stepper.text
            textStyle: Theme.text.titleMedium
        }
        AppIconButton {
            objectName: stepper.key + "-inc"
            anchors.verticalCenter: parent.verticalCenter
            icon: "add"
            tooltip: "More"
            onTapped: stepper.increase()
        }
    }

    Rectangle {
        anchors.fill: parent
        color: Theme.colors.surface
    }

    Rectangle {
        id: appBar
        objectName: "invite-link-app-bar"
        width: parent.width
        height: 64
        color: Theme.colors.surface
        z: 1
        AppIconButton {
            objectName: "invite-link-back"
            x: 16
            anchors.verticalCenter: parent.verticalCenter
            icon: "arrow_back"
            tooltip: "Back"
            onTapped: page.leave()
        }
        AppText {
            objectName: "invite-link-title"
            x: 72
            anchors.verticalCenter: parent.verticalCenter
            text: "Invite link"
            textStyle: Theme.text.titleLarge
        }
        Rectangle {
            anchors.bottom: parent.bottom
            width: parent.width
            height: 1
            color: Theme.colors.outlineVariant
        }
    }

    Flickable {
        objectName: "invite-link-content"
        anchors.top: appBar.bottom
        anchors.bottom: parent.bottom
        width: parent.width
        contentHeight: (page.revealed ? card.implicitHeight : form.implicitHeight) + 48
        clip: true
        boundsBehavior: Flickable.StopAtBounds

        Column {
            id: form
            objectName: "invite-form"
            visible: !page.revealed
            y: 24
            width: Math.min(page.width - 32, 600)
            x: (page.width - width) / 2
            spacing: 12

            AppText {
                text: "Role"
                weight: Font.DemiBold
            }
            AppSegmented {
                objectName: "invite-role"
                segments: page.invite ? page.invite.roles : []
                selected: page.invite ? page.invite.role : "member"
                onChanged: value => page.invite.setRole(value)
            }
            AppText {
                text: "Max uses"
                weight: Font.DemiBold
            }
            Stepper {
                key: "invite-uses"
                text: page.invite ? String(page.invite.maxUses) : ""
                canDecrease: page.invite ? page.invite.maxUses > 1 : false
                onDecrease: page.invite.decreaseUses()
                onIncrease: page.invite.increaseUses()
            }
            AppText {
                text: "Expiry"
                weight: Font.DemiBold
            }
            Stepper {
                key: "invite-days"
                text: page.invite ? page.invite.daysText : ""
                canDecrease: page.invite ? page.invite.days > 1 : false
                onDecrease: page.invite.decreaseDays()
                onIncrease: page.invite.increaseDays()
            }
            StatusBanner {
                objectName: "invite-error"
                visible: page.invite ? page.invite.error !== "" : false
                width: parent.width
                icon: "error_outline"
                tone: AppStatusTone.Danger
                message: page.invite ? page.invite.error : ""
            }
            PrimaryButton {
                objectName: "invite-create"
                fullWidth: true
                width: parent.width
                icon: "link"
                label: page.invite && page.invite.busy ? "Creating…" : "Create Link"
                onTapped: if (page.invite && !page.invite.busy) page.invite.create()
            }
        }

        Column {
            id: card
            objectName: "invite-reveal"
            visible: page.revealed
            y: 24
            width: Math.min(page.width - 32, 600)
            x: (page.width - width) / 2
            spacing: 12

            AppText {
                text: "Invite link created"
                textStyle: Theme.text.titleMedium
                weight: Font.DemiBold
            }
            AppText {
                width: parent.width
                wrapMode: Text.Wrap
                color: Theme.colors.onSurfaceVariant
                text: "Copy it now -- for everyone's security, this link will not be shown again after you leave this screen."
            }
            AppCard {
                width: parent.width
                implicitHeight: 64
                AppText {
                    objectName: "invite-token"
                    anchors.left: parent.left
                    anchors.right: copy.left
                    anchors.rightMargin: 8
                    anchors.verticalCenter: parent.verticalCenter
                    textFormat: Text.PlainText
                    maximumLineCount: 1
                    elide: Text.ElideRight
                    font.family: "monospace"
                    text: page.invite ? page.invite.token : ""
                }
                AppIconButton {
                    id: copy
                    objectName: "invite-copy-token"
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    icon: "content_copy"
                    tooltip: "Copy"
                    onTapped: page.invite.copyToken()
                }
            }
            AppText {
                objectName: "invite-summary"
                width: parent.width
                wrapMode: Text.Wrap
                textFormat: Text.PlainText
                textStyle: Theme.text.bodySmall
                color: Theme.colors.onSurfaceVariant
                text: page.invite ? page.invite.resultLine : ""
            }
            PrimaryButton {
                objectName: "invite-done"
                fullWidth: true
                width: parent.width
                label: "Done"
                onTapped: page.invite.done()
            }
        }
    }
}

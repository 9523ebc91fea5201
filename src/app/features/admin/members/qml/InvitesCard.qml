import QtQuick
import Larkspen.Theme

// "Invites & Requests": single-use codes, the reusable link screen, the recent code
// with its copy button, and the access requests (always none here: they are answered
// in the access-request dialog).
AppCard {
    id: card
    property var tabModel: null
    readonly property bool hasCode: tabModel ? tabModel.hasInviteCode : false
    signal inviteRequested()
    signal reusableLinkRequested()

    objectName: "users-invites"
    inset: 20

    Column {
        width: parent.width
        spacing: 16
        Row {
            spacing: 12
            AppIcon {
                anchors.verticalCenter: parent.verticalCenter
                glyph: "person_add"
                color: Theme.colors.primary
            }
            AppText {
                objectName: "invites-title"
                anchors.verticalCenter: parent.verticalCenter
                text: "Invites & Requests"
                textStyle: Theme.text.titleMedium
            }
        }
        AppText {
            width: parent.width
            wrapMode: Text.Wrap
            text: "Generate single-use invite codes to add new members directly to this NAS."
            color: Theme.colors.onSurfaceVariant
        }
        PrimaryButton {
            objectName: "invite-user"
            width: parent.width
            fullWidth: true
            label: "Generate Invite"
            icon: "key"
            onTapped: card.inviteRequested()
        }
        SecondaryButton {
            objectName: "invite-create-link"
            width: parent.width
            fullWidth: true
            label: "Create Reusable Link"
            icon: "link"
            onTapped: card.reusableLinkRequested()
        }
        AppCard {
            objectName: "invite-recent"
            visible: card.hasCode
            width: parent.width
            inset: 16
            color: Theme.colors.surfaceContainerHigh
            Item {
                width: parent.width
                height: Math.max(codeColumn.height, copy.height)
                Column {
                    id: codeColumn
                    anchors.left: parent.left
                    anchors.right: copy.left
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 4
                    AppText {
                        text: "Recent Invite Code"
                        textStyle: Theme.text.labelMedium
                        color: Theme.colors.onSurfaceVariant
                    }
                    TabularText {
                        objectName: "invite-code"
                        text: card.tabModel ? card.tabModel.inviteCode : ""
                        textStyle: Theme.text.headlineSmall
                        weight: Font.Bold
                    }
                }
                AppIconButton {
                    id: copy
                    objectName: "invite-copy"
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    icon: "content_copy"
                    tooltip: "Copy code"
                    onTapped: if (card.tabModel) card.tabModel.copyInviteCode()
                }
            }
        }
        Rectangle {
            width: parent.width
            height: 1
            color: Theme.colors.outlineVariant
        }
        AppText {
            objectName: "invites-pending-heading"
            text: "Pending Access Requests"
            textStyle: Theme.text.titleSmall
        }
        EmptyState {
            objectName: "invites-pending-empty"
            width: parent.width
            icon: "hourglass_empty"
            title: "No requests"
            message: "All connection requests have been processed."
        }
    }
}

import QtQuick
import Larkspen
import Larkspen.Theme
import Larkspen.Admin.Members

// "Users": the NAS's members beside the invites card (stacked on the mobile width
// class, which this build never selects by width: tests force it). The model keeps
// the recent invite code and the next invite's role while the tab lives; refusals
// reach the frame's snack bar through the settings state.
Item {
    id: tab
    objectName: "users-tab"

    property bool forceMobile: false
    readonly property bool mobile: forceMobile
    readonly property var model: LarkspenApp ? LarkspenApp.usersTab(tab) : null
    readonly property var rows: model ? model.members : []

    function openInviteDialog() {
        if (!tab.model) return
        Modals.showAppModal(tab, inviteBody, "Invite User", { "bodyProperties": { "tabModel": tab.model } })
    }
    function openRoleDialog(member) {
        if (!tab.model) return
        Modals.showAppModal(tab, roleBody, "Change Member Role", {
            "bodyProperties": { "tabModel": tab.model, "member": member }
        })
    }
    function openRemoveDialog(member) {
        if (!tab.model) return
        Modals.showAppModal(tab, removeBody, "Remove Member", {
            "bodyProperties": { "tabModel": tab.model, "member": member }
        })
    }
    function openInviteLink() {
        if (LarkspenApp && LarkspenApp.router) LarkspenApp.router.push("/settings/admin/invite-link")
    }

    ContentConstraint {
        anchors.fill: parent
        maxWidth: 1280
        Flickable {
            id: scroller
            objectName: "users-scroll"
            anchors.fill: parent
            contentHeight: content.height + 48
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            Item {
                id: content
                readonly property real gap: 24
                readonly property real listWidth: tab.mobile ? width : Math.floor((width - gap) * 3 / 5)
                x: 24
                y: 24
                width: scroller.width - 48
                height: tab.mobile ? invites.y + invites.height : Math.max(list.height, invites.height)

                Column {
                    id: list
                    objectName: "users-members"
                    width: content.listWidth
                    spacing: 12
                    AppText {
                        objectName: "users-heading"
                        text: "Device Members"
                        textStyle: Theme.text.titleLarge
                    }
                    Repeater {
                        model: tab.rows.length
                        MemberRow {
                            required property int index
                            width: list.width
                            member: tab.rows[index] || ({})
                            onChangeRoleRequested: tab.openRoleDialog(member)
                            onRemoveRequested: tab.openRemoveDialog(member)
                        }
                    }
                }
                InvitesCard {
                    id: invites
                    x: tab.mobile ? 0 : content.listWidth + content.gap
                    y: tab.mobile ? list.height + content.gap : 0
                    width: tab.mobile ? content.width : content.width - content.listWidth - content.gap
                    tabModel: tab.model
                    onInviteRequested: tab.openInviteDialog()
                    onReusableLinkRequested: tab.openInviteLink()
                }
            }
        }
    }

    Component {
        id: inviteBody
        InviteDialogBody {}
    }
    Component {
        id: roleBody
        RoleDialogBody {}
    }
    Component {
        id: removeBody
        RemoveDialogBody {}
    }
}

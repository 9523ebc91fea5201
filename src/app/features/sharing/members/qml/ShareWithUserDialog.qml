import QtQuick
import Larkspen
import Larkspen.Theme

// The body of the member "Share" modal: who to share the folder with and how. One
// model per opening, made once the modal hands over the folder; the member list it
// watches goes with it.
Column {
    id: dialog
    objectName: "share-with-user-dialog"
    property var modal: null
    // { folderId, folderName }
    property var request: null
    property var model: null
    readonly property string face: model ? model.face : "loading"
    readonly property string membersStatus: model ? model.membersStatus : "loading"
    spacing: 16

    onRequestChanged: {
        if (!model && request)
            model = LarkspenApp.shareWithUserDialog(request.folderId, request.folderName, dialog)
    }

    Connections {
        target: dialog.model
        function onFinished() {
            if (dialog.modal)
                dialog.modal.done(true)
        }
    }

    AppLoadingIndicator {
        objectName: "user-share-role-loading"
        visible: dialog.face === "loading"
        anchors.horizontalCenter: parent.horizontalCenter
    }

    EmptyState {
        objectName: "user-share-guest"
        visible: dialog.face === "guest"
        width: parent.width
        icon: "lock"
        title: "Read-only access"
        message: "Guests can view shared folders but cannot share them with anyone else."
    }

    Column {
        objectName: "user-share-form"
        visible: dialog.face === "form"
        width: parent.width
        spacing: 16

        AppText {
            text: "Select user"
            weight: Font.DemiBold
        }

        Column {
            objectName: "user-share-skeletons"
            visible: dialog.membersStatus === "loading"
            width: parent.width
            spacing: 12
            Repeater {
                model: 3
                Skeleton {
                    shape: "line"
                    lineWidth: Math.min(240, dialog.width)
                }
            }
        }

        EmptyState {
            objectName: "user-share-members-failed"
            visible: dialog.membersStatus === "failed"
            width: parent.width
            icon: "error_outline"
            title: "Could not load members"
        }

        EmptyState {
            objectName: "user-share-no-members"
            visible: dialog.membersStatus === "empty"
            width: parent.width
            icon: "group_off"
            title: "No other members yet"
            message: dialog.model && dialog.model.isAdmin ? "Invite members from the Admin panel" : ""
        }

        Column {
            objectName: "user-share-members"
            visible: dialog.membersStatus === "list"
            width: parent.width
            spacing: 4
            Repeater {
                model: dialog.model ? dialog.model.members : []
                Item {
                    id: row
                    required property var modelData
                    readonly property bool chosen: dialog.model !== null && dialog.model.chosenUid === modelData.uid
                    objectName: "member-" + modelData.uid
                    width: parent ? parent.width : 0
                    height: 56
                    Rectangle {
                        anchors.fill: parent
                        radius: 12
                        color: row.chosen ? Theme.colors.primaryContainer : "transparent"
                    }
                    Rectangle {
                        id: radio
                        x: 12
                        anchors.verticalCenter: parent.verticalCenter
                        width: 20
                        height: 20
                        radius: 10
                        color: "transparent"
                        border.width: 2
                        border.color: row.chosen ? Theme.colors.primary : Theme.colors.onSurfaceVariant
                        Rectangle {
                            anchors.centerIn: parent
                            width: 10
                            height: 10
                            radius: 5
                            visible: row.chosen
                            color: Theme.colors.primary
                        }
                    }
                    Rectangle {
                        id: avatar
                        objectName: "member-avatar-" + row.modelData.uid
                        anchors.left: radio.right
                        anchors.leftMargin: 12
                        anchors.verticalCenter: parent.verticalCenter
                        width: 36
                        height: 36
                        radius: 18
                        color: Theme.colors.secondaryContainer
                        AppText {
                            objectName: "member-initial-" + row.modelData.uid
                            anchors.centerIn: parent
                            textFormat: Text.PlainText
                            text: row.modelData.initial
                            weight: Font.DemiBold
                            color: Theme.colors.onSecondaryContainer
                        }
                    }
                    Column {
                        anchors.left: avatar.right
                        anchors.leftMargin: 12
                        anchors.right: parent.right
                        anchors.rightMargin: 12
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 2
                        AppText {
                            width: parent.width
                            elide: Text.ElideRight
                            textFormat: Text.PlainText
                            text: row.modelData.displayName
                        }
                        AppText {
                            width: parent.width
                            elide: Text.ElideRight
                            textFormat: Text.PlainText
                            textStyle: Theme.text.bodySmall
                            color: Theme.colors.onSurfaceVariant
                            text: row.modelData.role
                        }
                    }
                    TapHandler {
                        onTapped: dialog.model.choose(row.modelData.uid)
                    }
                }
            }
        }

        AppText {
            text: "Permission"
            weight: Font.DemiBold
        }
        AppSegmented {
            objectName: "user-share-permission"
            segments: [{ value: "view", label: "View" }, { value: "edit", label: "Edit" }]
            selected: dialog.model ? dialog.model.permission : "view"
            onChanged: value => dialog.model.setPermission(value)
        }

        Row {
            anchors.right: parent.right
            spacing: 8
            AppTextButton {
                objectName: "user-share-cancel"
                label: "Cancel"
                onTapped: if (dialog.modal) dialog.modal.done(undefined)
            }
            PrimaryButton {
                objectName: "user-share-create"
                label: "Share"
                enabled: dialog.model ? dialog.model.canShare : false
                busy: dialog.model ? dialog.model.busy : false
                onTapped: dialog.model.share()
            }
        }
    }
}

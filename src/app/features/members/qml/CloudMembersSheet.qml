import QtQuick
import Larkspen
import Larkspen.Theme

// The "Members" sheet's body: the member list of one NAS registry key as the cloud
// knows it. While it is shown, members events read the list again.
Item {
    id: sheet
    objectName: "cloud-members-sheet"

    property string registryKey
    property var lists: LarkspenApp.cloudMembers
    readonly property var listState: lists ? lists.stateFor(registryKey, lists.revision) : ({ phase: "unavailable", members: [] })
    readonly property string phase: listState.phase

    width: parent ? parent.width : 400
    implicitHeight: phase === "loading" ? 96 : (phase === "members" ? rows.implicitHeight : panel.implicitHeight)

    // The modal hands the key over once the body is built: the sheet counts as shown
    // for the key it has.
    property string shownKey: ""
    function follow() {
        if (!lists || registryKey === shownKey)
            return;
        if (shownKey !== "")
            lists.sheetHidden(shownKey);
        shownKey = registryKey;
        if (shownKey !== "")
            lists.sheetShown(shownKey);
    }
    onRegistryKeyChanged: follow()
    Component.onCompleted: follow()
    Component.onDestruction: if (lists && shownKey !== "") lists.sheetHidden(shownKey)

    Item {
        objectName: "cloud-members-loading"
        visible: sheet.phase === "loading"
        width: parent.width
        height: 96
        AppLoadingIndicator { anchors.centerIn: parent }
    }

    EmptyState {
        id: panel
        objectName: sheet.phase === "empty" ? "cloud-members-empty" : "cloud-members-unavailable"
        visible: sheet.phase === "unavailable" || sheet.phase === "empty"
        width: parent.width
        icon: sheet.phase === "empty" ? "group_off_rounded" : "cloud_off_rounded"
        title: sheet.phase === "empty" ? "No members yet" : "Members unavailable"
        message: sheet.phase === "empty" ? "" : "Could not load the member list right now."
    }

    Column {
        id: rows
        visible: sheet.phase === "members"
        width: parent.width
        Repeater {
            model: sheet.phase === "members" ? sheet.listState.members : []
            Item {
                id: row
                required property var modelData
                objectName: "cloud-member-" + modelData.userId
                width: rows.width
                implicitHeight: Math.max(56, texts.implicitHeight + 16)

                Column {
                    id: texts
                    anchors.left: parent.left
                    anchors.right: chips.left
                    anchors.rightMargin: 12
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 2
                    AppText {
                        objectName: "cloudMemberName"
                        width: parent.width
                        text: row.modelData.displayName
                        textFormat: Text.PlainText
                        textStyle: Theme.text.bodyLarge
                        elide: Text.ElideRight
                        maximumLineCount: 1
                    }
                    AppText {
                        objectName: "cloudMemberJoined"
                        visible: row.modelData.joined !== ""
                        width: parent.width
                        text: row.modelData.joined
                        textFormat: Text.PlainText
                        textStyle: Theme.text.bodySmall
                        color: Theme.colors.onSurfaceVariant
                    }
                }
                Row {
                    id: chips
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 8
                    StatusChip {
                        objectName: "cloudMemberRole"
                        label: row.modelData.isAdmin ? "Admin" : "Member"
                        tone: row.modelData.isAdmin ? AppStatusTone.Accent : AppStatusTone.Neutral
                    }
                    StatusChip {
                        objectName: "cloudMemberStatus"
                        label: row.modelData.status
                        tone: row.modelData.isActive ? AppStatusTone.Success : AppStatusTone.Neutral
                    }
                }
            }
        }
    }
}

import QtQuick
import Larkspen.Theme
import Larkspen.Dashboard
import Larkspen.Members

// The scroller's card of a NAS that was reset or uninstalled: its name, the chip,
// and Members / Remove.
AppCard {
    id: root
    property var summary: ({})
    property var removeNas: null
    readonly property string nasId: summary && summary.id ? summary.id : ""
    readonly property bool canManage: !!summary && summary.role === "admin" && typeof summary.registryKey === "string"
                                      && summary.registryKey !== ""

    objectName: "device-card-" + nasId
    raised: true
    width: 318
    implicitHeight: column.implicitHeight + 2 * inset

    CloudMembers { id: members }

    Column {
        id: column
        width: parent.width
        spacing: 12
        AppText {
            width: parent.width
            text: root.summary && root.summary.name ? root.summary.name : ""
            textStyle: Theme.text.titleMedium
            maximumLineCount: 1
            elide: Text.ElideRight
        }
        StatusChip {
            objectName: "device-card-" + root.nasId + "-chip"
            label: root.summary && root.summary.tombstoneKind === "reset" ? "Reset" : "Uninstalled"
            tone: AppStatusTone.Danger
        }
        Row {
            spacing: 8
            AppTextButton {
                objectName: "device-card-" + root.nasId + "-members"
                visible: root.canManage
                label: "Members"
                onTapped: members.showCloudMembersSheet(root, root.summary.registryKey)
            }
            AppTextButton {
                objectName: "device-card-" + root.nasId + "-remove"
                label: "Remove"
                onTapped: if (root.removeNas) root.removeNas(root.nasId)
            }
        }
    }
}

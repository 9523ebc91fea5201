import QtQuick
import Larkspen.Theme

// The "Permissions" section of a folder: each member with view, edit and manage set
// to allow, block or the default. Absent altogether when the user may not see the
// folder's permissions. controller: an AclEditorController.
Column {
    id: root
    objectName: "acl-editor"
    property var controller: null
    readonly property string status: controller ? controller.status : "loading"

    visible: status !== "hidden"
    spacing: 8

    AppText {
        objectName: "acl-header"
        text: "Permissions"
        textStyle: Theme.text.titleSmall
    }
    SkeletonBar {
        objectName: "acl-loading"
        visible: root.status === "loading"
        width: root.width
        height: 16
        radius: 4
    }
    EmptyState {
        objectName: "acl-failed"
        visible: root.status === "failed"
        width: root.width
        icon: "error_outline"
        title: "Could not load permissions"
    }
    EmptyState {
        objectName: "acl-empty"
        visible: root.status === "empty"
        width: root.width
        icon: "group_off"
        title: "No other members yet"
    }
    Repeater {
        model: root.status === "ready" ? root.controller.rows : []
        Column {
            id: member
            required property var modelData
            width: root.width
            spacing: 4
            AppText {
                width: parent.width
                text: member.modelData.displayName
                textFormat: Text.PlainText
                textStyle: Theme.text.bodyLarge
                elide: Text.ElideRight
            }
            Repeater {
                model: member.modelData.lines
                Row {
                    id: line
                    required property var modelData
                    spacing: 8
                    AppText {
                        width: 56
                        anchors.verticalCenter: parent.verticalCenter
                        text: line.modelData.label
                        textStyle: Theme.text.bodySmall
                        color: Theme.colors.onSurfaceVariant
                    }
                    // A side panel is narrower than the three options at their own size:
                    // they shrink together to the width left beside the label.
                    Item {
                        readonly property real room: member.width - 56 - line.spacing
                        width: Math.min(segmented.implicitWidth, room)
                        height: segmented.implicitHeight * segmented.scale
                        anchors.verticalCenter: parent.verticalCenter
                        AppSegmented {
                            id: segmented
                            objectName: "acl-" + line.modelData.kind + "-" + member.modelData.userId
                            transformOrigin: Item.TopLeft
                            scale: parent.room > 0 ? Math.min(1, parent.room / implicitWidth) : 1
                            segments: line.modelData.options
                            selected: line.modelData.selected
                            onChanged: value => root.controller.setPermission(member.modelData.userId,
                                                                              line.modelData.kind, value)
                        }
                    }
                }
            }
        }
    }
}

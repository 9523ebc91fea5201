import QtQuick
import QtQuick.Templates as T
import Larkspen.Theme

// One scheduled task: the clock, the label and its line, the state-bound switch and
// the menu ("Run now" while no run of it is in flight, "Delete").
AppCard {
    id: card
    property var task: ({})
    readonly property string taskId: task.id || ""
    signal toggleRequested()
    signal runRequested()
    signal deleteRequested()
    objectName: "task-" + taskId
    implicitHeight: line.height + 2 * inset

    Item {
        id: line
        width: card.width - 2 * card.inset
        height: Math.max(texts.implicitHeight, 40)
        AppIcon {
            id: clock
            objectName: "task-clock-" + card.taskId
            glyph: card.task.enabled === true ? "schedule" : "schedule_outlined"
            color: card.task.enabled === true ? Theme.colors.primary : Theme.colors.outline
            anchors.verticalCenter: parent.verticalCenter
        }
        Column {
            id: texts
            anchors.left: clock.right
            anchors.leftMargin: 12
            anchors.right: toggle.left
            anchors.rightMargin: 12
            anchors.verticalCenter: parent.verticalCenter
            AppText {
                objectName: "task-label-" + card.taskId
                width: parent.width
                text: card.task.label || ""
                textStyle: Theme.text.titleSmall
                elide: Text.ElideRight
                maximumLineCount: 1
            }
            AppText {
                objectName: "task-line-" + card.taskId
                width: parent.width
                text: card.task.line || ""
                textStyle: Theme.text.bodySmall
                color: Theme.colors.outline
                wrapMode: Text.Wrap
            }
        }
        StateSwitch {
            id: toggle
            objectName: "task-switch-" + card.taskId
            anchors.right: menuButton.left
            anchors.rightMargin: 4
            anchors.verticalCenter: parent.verticalCenter
            on: card.task.enabled === true
            onToggleRequested: card.toggleRequested()
        }
        AppIconButton {
            id: menuButton
            objectName: "task-menu-" + card.taskId
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            icon: "more_vert"
            tooltip: "More"
            onTapped: menu.open()
        }
    }

    T.Popup {
        id: menu
        objectName: "task-menu-popup-" + card.taskId
        parent: menuButton
        x: menuButton.width - width
        y: menuButton.height
        focus: true
        padding: 0
        topPadding: 8
        bottomPadding: 8
        implicitWidth: 200
        implicitHeight: items.implicitHeight + topPadding + bottomPadding
        property string picked: ""
        onAboutToShow: picked = ""
        onClosed: {
            const value = picked
            picked = ""
            if (value === "run") card.runRequested()
            else if (value === "delete") card.deleteRequested()
        }
        background: ShadowBox {
            radius: 8
            color: Theme.colors.surface
            shadows: Theme.shadows.overlay
        }
        contentItem: Column {
            id: items
            width: menu.width
            Repeater {
                model: [
                    { "value": "run", "label": "Run now", "enabled": card.task.running !== true },
                    { "value": "delete", "label": "Delete", "enabled": true }
                ]
                delegate: Item {
                    id: entry
                    required property var modelData
                    objectName: "task-menu-" + modelData.value + "-" + card.taskId
                    enabled: modelData.enabled
                    width: items.width
                    height: 40
                    Rectangle {
                        anchors.fill: parent
                        color: Theme.colors.onSurface
                        opacity: entry.enabled && area.containsMouse ? 0.06 : 0
                    }
                    MouseArea {
                        id: area
                        anchors.fill: parent
                        hoverEnabled: true
                        onClicked: {
                            menu.picked = entry.modelData.value
                            menu.close()
                        }
                    }
                    AppText {
                        x: 16
                        width: parent.width - 32
                        anchors.verticalCenter: parent.verticalCenter
                        text: entry.modelData.label
                        color: entry.enabled ? Theme.colors.onSurface : Theme.colors.onSurfaceVariant
                        opacity: entry.enabled ? 1 : 0.5
                    }
                }
            }
        }
    }
}

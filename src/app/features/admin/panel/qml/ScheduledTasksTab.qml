import QtQuick
import Larkspen.Theme

// "Tasks": the NAS's scheduled tasks. The tab keeps nothing of its own: the cards
// follow the settings state through the model, and every change goes to the
// controller (its failures reach the frame's snack bar).
Item {
    id: tab
    objectName: "admin-tasks"
    property var model: null
    readonly property var cards: model ? model.taskCards : []

    function openAddDialog() {
        if (!tab.model) return
        const offered = tab.model.offeredKinds()
        if (offered.length === 0) {
            Modals.showAppModal(tab, allScheduledBody, "Add Task", {})
            return
        }
        Modals.showAppModal(tab, addBody, "Add Task", {
            "bodyProperties": { "kinds": offered, "presets": tab.model.presets() }
        })
    }
    function openDeleteDialog(card) {
        Modals.showAppModal(tab, deleteBody, "Delete Task", {
            "bodyProperties": { "taskId": card.id, "label": card.label }
        })
    }

    ContentConstraint {
        anchors.fill: parent
        maxWidth: 720 + 32
        Flickable {
            id: scroller
            objectName: "tasks-scroll"
            anchors.fill: parent
            contentHeight: column.height + 32
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            Column {
                id: column
                x: 16
                y: 16
                width: scroller.width - 32
                spacing: 12
                PrimaryButton {
                    objectName: "add-task"
                    label: "Add Task"
                    icon: "add"
                    onTapped: tab.openAddDialog()
                }
                EmptyState {
                    objectName: "tasks-empty"
                    visible: tab.cards.length === 0
                    width: parent.width
                    icon: "task_alt"
                    title: "No tasks scheduled"
                    message: "No background cleanup or sync operations are configured."
                }
                Repeater {
                    model: tab.cards.length
                    TaskCard {
                        required property int index
                        width: column.width
                        task: tab.cards[index] || ({})
                        onToggleRequested: if (tab.model) tab.model.toggleTask(task.id)
                        onRunRequested: if (tab.model) tab.model.runTaskNow(task.id)
                        onDeleteRequested: tab.openDeleteDialog(task)
                    }
                }
            }
        }
    }

    Component {
        id: allScheduledBody
        EmptyState {
            objectName: "task-add-all-scheduled"
            width: 400
            icon: "check_circle"
            title: "All tasks scheduled"
            message: "Every available background task already has a schedule."
        }
    }
    Component {
        id: addBody
        AddTaskDialogBody {
            onCreate: (kind, cron, enabled) => { if (tab.model) tab.model.addTask(kind, cron, enabled) }
        }
    }
    Component {
        id: deleteBody
        Column {
            id: confirm
            property var modal: null
            property string taskId
            property string label
            width: 400
            spacing: 24
            AppText {
                objectName: "task-delete-text"
                width: parent.width
                wrapMode: Text.Wrap
                text: "Delete \"" + confirm.label + "\"? This cannot be undone."
            }
            Row {
                anchors.right: parent.right
                spacing: 8
                AppTextButton {
                    objectName: "task-delete-cancel"
                    label: "Cancel"
                    onTapped: if (confirm.modal) confirm.modal.done(undefined)
                }
                DestructiveButton {
                    objectName: "task-delete-confirm"
                    label: "Delete"
                    onTapped: {
                        // The modal closes before the request goes.
                        const id = confirm.taskId
                        if (confirm.modal) confirm.modal.done(true)
                        if (tab.model) tab.model.deleteTask(id)
                    }
                }
            }
        }
    }
}

import QtQuick
import Larkspen.Theme

// The "Add Task" form: the kinds not scheduled yet (the first chosen), the schedule
// presets ("Every night 2am" chosen) or a custom cron text, and the enabled switch
// (on). Create closes the modal first, then hands the task on; the NAS judges the
// cron text.
Column {
    id: form
    objectName: "task-add-form"
    property var modal: null
    property var kinds: []
    property var presets: []
    property string chosenKind: ""
    readonly property string selectedBuiltin: chosenKind !== "" ? chosenKind : (kinds.length > 0 ? kinds[0].name : "")
    // A preset's cron expression; "" stands for "Custom…".
    property string preset: "0 2 * * *"
    property bool enabledFlag: true
    readonly property string customCron: cronField.text.trim()
    readonly property bool canCreate: selectedBuiltin !== "" && (preset !== "" || customCron !== "")
    signal create(string kind, string cronExpr, bool enabled)

    function submit() {
        if (!canCreate) return
        const kind = selectedBuiltin
        const cron = preset !== "" ? preset : customCron
        const enabled = enabledFlag
        if (modal) modal.done(true)
        form.create(kind, cron, enabled)
    }

    width: 420
    spacing: 4

    AppText {
        text: "Task"
        textStyle: Theme.text.titleSmall
    }
    Repeater {
        model: form.kinds
        RadioTile {
            required property var modelData
            objectName: "task-builtin-" + modelData.name
            width: form.width
            title: modelData.label
            selected: form.selectedBuiltin === modelData.name
            onChosen: form.chosenKind = modelData.name
        }
    }
    Item { width: 1; height: 12 }
    AppText {
        text: "Schedule"
        textStyle: Theme.text.titleSmall
    }
    Repeater {
        model: form.presets
        RadioTile {
            required property var modelData
            objectName: "task-preset-" + modelData.cron
            width: form.width
            title: modelData.label
            selected: form.preset === modelData.cron
            onChosen: form.preset = modelData.cron
        }
    }
    RadioTile {
        objectName: "task-preset-custom"
        width: form.width
        title: "Custom…"
        selected: form.preset === ""
        onChosen: form.preset = ""
    }
    AppTextField {
        id: cronField
        objectName: "task-custom-cron"
        visible: form.preset === ""
        width: form.width
        label: "Cron expression"
        hint: "0 2 * * *"
    }
    AppText {
        objectName: "task-custom-cron-hint"
        visible: form.preset === "" && cronField.text === ""
        text: "For example 0 2 * * *"
        textStyle: Theme.text.bodySmall
        color: Theme.colors.onSurfaceVariant
    }
    Connections {
        target: cronField.field
        function onAccepted() { form.submit() }
    }
    Item { width: 1; height: 8 }
    Item {
        width: form.width
        height: 40
        AppText {
            anchors.verticalCenter: parent.verticalCenter
            text: "Enabled"
        }
        StateSwitch {
            objectName: "task-enabled-switch"
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            on: form.enabledFlag
            onToggleRequested: wanted => form.enabledFlag = wanted
        }
    }
    Item { width: 1; height: 16 }
    Row {
        anchors.right: parent.right
        spacing: 8
        AppTextButton {
            objectName: "task-create-cancel"
            label: "Cancel"
            onTapped: if (form.modal) form.modal.done(undefined)
        }
        PrimaryButton {
            objectName: "task-create-submit"
            label: "Create"
            enabled: form.canCreate
            onTapped: form.submit()
        }
    }
}

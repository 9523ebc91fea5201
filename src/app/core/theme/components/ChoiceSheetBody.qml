import QtQuick

// The body of a choice sheet: one tile per option, 8 apart.
Column {
    id: root
    property var modal: null
    property var options: []

    Repeater {
        model: root.options
        Column {
            id: slot
            required property var modelData
            required property int index
            width: root.width
            ChoiceTile {
                width: parent.width
                option: slot.modelData
                onChosen: value => { if (root.modal) root.modal.done(value) }
            }
            Item {
                width: 1
                height: 8
                visible: slot.index < root.options.length - 1
            }
        }
    }
}

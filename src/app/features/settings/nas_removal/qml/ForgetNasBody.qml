import QtQuick
import Larkspen
import Larkspen.Theme

// "Forget a NAS": the card's NAS devices to pick from; the one connected now cannot
// be forgotten here. While busy the dialog cannot be closed.
Column {
    id: body
    objectName: "forget-nas-body"

    property var modal: null
    property QtObject guard: null
    property QtObject content: null
    readonly property bool busy: !!content && content.busy
    readonly property var options: content ? content.options : []

    width: parent ? parent.width : 0
    spacing: 12

    Component.onCompleted: {
        if (LarkspenApp.nasRemoval) content = LarkspenApp.nasRemoval.forgetDialog(body)
    }

    Binding {
        target: body.guard
        property: "value"
        value: body.busy
        when: !!body.guard
    }
    Connections {
        target: body.content
        function onCloseRequested() {
            if (body.modal) body.modal.done(undefined)
        }
    }
    Connections {
        target: body.modal
        function onClosed() {
            if (body.content) body.content.dialogClosed()
        }
    }

    AppText {
        width: parent.width
        wrapMode: Text.Wrap
        textStyle: Theme.text.bodyMedium
        text: "Pick the NAS to forget. This only removes it from your account's list \u2014 the device itself and your membership on it are not touched. If it ever comes back online with its setup intact, you can reconnect via \"Find Your NAS\"; if its setup was wiped, claim it again as a new device."
    }

    Repeater {
        model: body.options.length
        delegate: AppCard {
            id: card
            required property int index
            readonly property var option: body.options[index] || ({ "id": "", "name": "", "address": "", "connected": false })
            readonly property bool selected: !!body.content && body.content.selectedId === option.id
            objectName: "forget-nas-option-" + option.id
            width: body.width
            implicitHeight: line.height + 2 * inset
            tappable: !body.busy
            onTapped: if (body.content) body.content.select(option.id)

            Item {
                id: line
                width: card.width - 2 * card.inset
                height: Math.max(texts.height, 24)
                AppIcon {
                    id: radio
                    anchors.verticalCenter: parent.verticalCenter
                    glyph: card.selected ? "radio_button_checked" : "radio_button_unchecked"
                    color: card.option.connected ? Theme.colors.outline : Theme.colors.primary
                }
                Column {
                    id: texts
                    anchors.left: radio.right
                    anchors.leftMargin: 12
                    anchors.right: chip.visible ? chip.left : parent.right
                    anchors.rightMargin: chip.visible ? 8 : 0
                    anchors.verticalCenter: parent.verticalCenter
                    AppText {
                        width: parent.width
                        elide: Text.ElideRight
                        maximumLineCount: 1
                        textStyle: Theme.text.titleSmall
                        text: card.option.name
                    }
                    AppText {
                        width: parent.width
                        visible: card.option.address !== ""
                        elide: Text.ElideRight
                        textStyle: Theme.text.bodySmall
                        color: Theme.colors.onSurfaceVariant
                        text: card.option.address
                    }
                }
                StatusChip {
                    id: chip
                    objectName: "forget-nas-connected-" + card.option.id
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    visible: card.option.connected
                    label: "connected"
                    tone: AppStatusTone.Success
                }
            }
        }
    }

    AppText {
        objectName: "forget-nas-connected-hint"
        width: parent.width
        visible: !!body.content && body.content.selectedConnected
        wrapMode: Text.Wrap
        textStyle: Theme.text.bodySmall
        color: Theme.colors.onSurfaceVariant
        text: "You're connected to this NAS right now \u2014 use \"Leave This NAS\" or \"Reset This Device\" instead."
    }
    StatusBanner {
        objectName: "forget-nas-error"
        width: parent.width
        visible: !!body.content && body.content.errorText !== ""
        tone: AppStatusTone.Danger
        icon: "error_outline"
        message: body.content ? body.content.errorText : ""
    }
    Row {
        anchors.right: parent.right
        spacing: 8
        AppTextButton {
            objectName: "forget-nas-cancel"
            label: "Cancel"
            enabled: !body.busy
            onTapped: if (body.modal) body.modal.done(undefined)
        }
        DestructiveButton {
            objectName: "forget-nas-confirm"
            label: "Forget"
            enabled: !!body.content && body.content.canForget
            onTapped: body.content.confirm()
        }
    }
}

import QtQuick
import Larkspen
import Larkspen.Theme

// "Reset This Device": pick a NAS of the account that answers, type RESET, wait for
// the NAS, then its new claim code. While the reset runs the dialog cannot be closed.
Item {
    id: body
    objectName: "reset-device-body"

    property var modal: null
    property QtObject guard: null
    property QtObject content: null
    readonly property string step: content ? content.step : "pick"
    readonly property bool busy: !!content && content.busy
    readonly property var options: content ? content.options : []

    width: parent ? parent.width : 0
    implicitHeight: step === "done" ? doneView.implicitHeight
                  : step === "confirm" ? (busy ? busyView.implicitHeight : confirmView.implicitHeight)
                  : pickView.implicitHeight

    Component.onCompleted: {
        if (LarkspenApp.nasRemoval) content = LarkspenApp.nasRemoval.resetDialog(body)
    }

    // The probes run once, after the first frame that lists a NAS.
    onOptionsChanged: scheduleProbes()
    onContentChanged: scheduleProbes()
    function scheduleProbes() {
        if (!content || content.probesStarted || options.length === 0) return
        KitServices.atEndOfFrame(body, function () {
            if (body.content) body.content.startProbes()
        })
    }

    Binding {
        target: body.guard
        property: "value"
        value: body.busy
        when: !!body.guard
    }
    Connections {
        target: body.modal
        function onClosed() {
            if (body.content) body.content.dialogClosed()
        }
    }

    function close() {
        if (modal) modal.done(undefined)
    }

    Column {
        id: pickView
        objectName: "reset-pick"
        visible: body.step === "pick"
        width: parent.width
        spacing: 12

        AppText {
            width: parent.width
            wrapMode: Text.Wrap
            textStyle: Theme.text.bodyMedium
            text: "Pick the NAS to reset. This removes every account, the device claim, and the file index, returning it to a fresh-installed state."
        }
        Item {
            width: parent.width
            height: 48
            visible: !!body.content && body.content.loading
            AppLoadingIndicator {
                objectName: "reset-pick-loading"
                anchors.centerIn: parent
                size: 32
            }
        }
        AppText {
            objectName: "reset-pick-empty"
            width: parent.width
            visible: !!body.content && !body.content.loading && body.options.length === 0
            wrapMode: Text.Wrap
            textStyle: Theme.text.bodyMedium
            color: Theme.colors.onSurfaceVariant
            text: "No NAS devices found on your account."
        }
        Repeater {
            model: body.options.length
            delegate: AppCard {
                id: card
                required property int index
                readonly property var option: body.options[index]
                    || ({ "id": "", "name": "", "address": "", "connected": false, "probed": false, "reachable": false })
                readonly property bool selected: !!body.content && body.content.selectedId === option.id
                readonly property bool unreachable: option.probed && !option.reachable
                objectName: "reset-nas-option-" + option.id
                width: pickView.width
                implicitHeight: line.height + 2 * inset
                tappable: option.probed && option.reachable && !body.busy
                onTapped: if (body.content) body.content.select(option.id)

                Item {
                    id: line
                    width: card.width - 2 * card.inset
                    height: Math.max(texts.height, 24)
                    AppIcon {
                        id: radio
                        anchors.verticalCenter: parent.verticalCenter
                        glyph: card.selected ? "radio_button_checked" : "radio_button_unchecked"
                        color: card.unreachable ? Theme.colors.outline : Theme.colors.primary
                    }
                    Column {
                        id: texts
                        anchors.left: radio.right
                        anchors.leftMargin: 12
                        anchors.right: trailing.left
                        anchors.rightMargin: 8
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
                        AppText {
                            objectName: "reset-nas-unreachable-" + card.option.id
                            width: parent.width
                            visible: card.unreachable
                            textStyle: Theme.text.bodySmall
                            color: Theme.colors.error
                            text: "Not reachable right now"
                        }
                    }
                    Item {
                        id: trailing
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        width: !card.option.probed ? 20 : (chip.visible ? chip.width : 0)
                        height: Math.max(chip.height, 20)
                        AppLoadingIndicator {
                            objectName: "reset-nas-probing-" + card.option.id
                            anchors.centerIn: parent
                            visible: !card.option.probed
                            size: 16
                        }
                        StatusChip {
                            id: chip
                            objectName: "reset-nas-connected-" + card.option.id
                            anchors.centerIn: parent
                            visible: card.option.probed && card.option.reachable && card.option.connected
                            label: "connected"
                            tone: AppStatusTone.Success
                        }
                    }
                }
            }
        }
        StatusBanner {
            objectName: "reset-pick-error"
            width: parent.width
            visible: !!body.content && body.content.errorText !== ""
            tone: AppStatusTone.Danger
            icon: "error_outline"
            message: body.content ? body.content.errorText : ""
        }
        AppTextButton {
            objectName: "reset-pick-cancel"
            anchors.right: parent.right
            label: "Cancel"
            onTapped: body.close()
        }
    }

    Column {
        id: confirmView
        objectName: "reset-confirm"
        visible: body.step === "confirm" && !body.busy
        width: parent.width
        spacing: 12

        AppText {
            width: parent.width
            wrapMode: Text.Wrap
            textStyle: Theme.text.titleMedium
            text: "Resetting " + (body.content ? body.content.selectedName : "")
        }
        StatusBanner {
            width: parent.width
            tone: AppStatusTone.Danger
            icon: "warning_amber"
            message: "This removes every account, the device claim, and the file index, returning the device to its fresh-installed state with a new claim code. Files stored on its drives are NOT deleted \u2014 they stay on disk and are re-indexed after the device is claimed again."
        }
        AppTextField {
            id: field
            objectName: "reset-confirm-field"
            width: parent.width
            label: "Type RESET to confirm"
            onEdited: function (text) { if (body.content) body.content.confirmText = text }
            onSubmitted: if (body.content) body.content.submit()
            Connections {
                target: body.content
                function onChanged() {
                    if (body.content && field.text !== body.content.confirmText) field.text = body.content.confirmText
                }
            }
        }
        StatusBanner {
            objectName: "reset-confirm-error"
            width: parent.width
            visible: !!body.content && body.content.errorText !== ""
            tone: AppStatusTone.Danger
            icon: "error_outline"
            message: body.content ? body.content.errorText : ""
        }
        Flow {
            width: parent.width
            layoutDirection: Qt.RightToLeft
            spacing: 8
            DestructiveButton {
                objectName: "reset-confirm-btn"
                label: "Erase & Reset"
                enabled: !!body.content && body.content.canErase
                onTapped: body.content.submit()
            }
            AppTextButton {
                objectName: "reset-back"
                label: "Back"
                enabled: !!body.content && !body.content.submitting
                onTapped: body.content.back()
            }
            AppTextButton {
                objectName: "reset-confirm-cancel"
                label: "Cancel"
                enabled: !!body.content && !body.content.submitting
                onTapped: body.close()
            }
        }
    }

    Column {
        id: busyView
        objectName: "reset-busy-view"
        visible: body.step === "confirm" && body.busy
        width: parent.width
        spacing: 16

        AppText {
            width: parent.width
            wrapMode: Text.Wrap
            textStyle: Theme.text.titleMedium
            text: "Resetting " + (body.content ? body.content.selectedName : "")
        }
        Item {
            width: parent.width
            height: 48
            AppLoadingIndicator {
                objectName: "reset-busy"
                anchors.centerIn: parent
                size: 32
            }
        }
        AppText {
            width: parent.width
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
            textStyle: Theme.text.bodyMedium
            text: "Erasing accounts and rebuilding the device index. This can take a minute or two on a large library \u2014 keep the app open."
        }
    }

    Column {
        id: doneView
        objectName: "reset-done"
        visible: body.step === "done"
        width: parent.width
        spacing: 12

        StatusBanner {
            width: parent.width
            tone: AppStatusTone.Success
            icon: "check_circle"
            message: "Reset complete. Every account was removed and the device is unclaimed. Files on its drives were kept and will be re-indexed."
        }
        AppText {
            textStyle: Theme.text.labelLarge
            color: Theme.colors.onSurfaceVariant
            text: "New claim code"
        }
        ClaimPinText {
            objectName: "reset-claim-code"
            code: body.content ? body.content.claimCode : ""
        }
        AppText {
            width: parent.width
            wrapMode: Text.Wrap
            textStyle: Theme.text.bodySmall
            color: Theme.colors.onSurfaceVariant
            text: "Use it to claim this device again from the discovery screen."
        }
        PrimaryButton {
            objectName: "reset-done-btn"
            anchors.right: parent.right
            label: "Done"
            onTapped: body.close()
        }
    }
}

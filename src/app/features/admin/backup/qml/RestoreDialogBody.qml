import QtQuick
import QtQuick.Controls.Basic as B
import Larkspen
import Larkspen.Theme

// "Restore from Backup": pick a generation, confirm with RESTORE (and optional drive
// pins), enter the code the NAS sent to the connected sessions, done. Forward only.
Column {
    id: body
    objectName: "restore-dialog"
    property var modal: null
    readonly property var model: LarkspenApp.restoreDialog(body)
    readonly property string step: model ? model.step : "pick"
    readonly property var runs: model ? model.runs : []

    width: 520
    spacing: 16
    // What the modal leaves the body without scrolling itself: the long steps scroll
    // their notes inside it, so the fields and buttons stay on screen.
    readonly property real room: modal ? modal.bodyRoom : 100000

    function close() { if (body.modal) body.modal.done(undefined) }

    // A code from the event stream lands in the field, in whatever step.
    Connections {
        target: body.model
        function onCodeChanged() { if (codeField.text !== body.model.code) codeField.text = body.model.code }
    }

    // pick
    Column {
        objectName: "restore-step-pick"
        visible: body.step === "pick"
        width: parent.width
        spacing: 12
        AppText {
            id: pickIntro
            width: parent.width
            wrapMode: Text.Wrap
            text: "Choose a backup generation to restore."
        }
        B.ScrollView {
            width: parent.width
            height: Math.max(48, Math.min(pickList.implicitHeight, (body.Window.height || 800) * 0.6,
                                          body.room - pickIntro.height - pickButtons.height - 24))
            clip: true
            contentWidth: availableWidth
            Column {
                id: pickList
                width: parent.width
                spacing: 8
                Repeater {
                    model: body.runs.length
                    // The generation as the radio's title, "kind · target" under it (the
                    // kit's tile holds one line).
                    delegate: Item {
                        id: runRow
                        objectName: "restore-run-" + index
                        width: pickList.width
                        readonly property var run: body.runs[index] || ({})
                        implicitHeight: runTile.height + runSubtitle.implicitHeight - 6
                        RadioTile {
                            id: runTile
                            width: parent.width
                            title: runRow.run.generation || ""
                            selected: !!body.model && body.model.selected === index
                            onChosen: if (body.model) body.model.selected = index
                        }
                        AppText {
                            id: runSubtitle
                            objectName: "restore-run-subtitle-" + index
                            x: 40
                            y: runTile.height - 8
                            width: parent.width - x
                            text: (runRow.run.kind || "") + " · " + (runRow.run.target || "")
                            color: Theme.colors.onSurfaceVariant
                            textStyle: Theme.text.bodySmall
                            elide: Text.ElideMiddle
                        }
                        TapHandler {
                            onTapped: if (body.model) body.model.selected = index
                        }
                    }
                }
            }
        }
        Row {
            id: pickButtons
            anchors.right: parent.right
            spacing: 8
            AppTextButton { objectName: "restore-cancel-pick"; label: "Cancel"; onTapped: body.close() }
            DestructiveButton {
                objectName: "restore-continue"
                label: "Continue"
                onTapped: if (body.model) body.model.next()
            }
        }
    }

    // confirm
    Column {
        objectName: "restore-step-confirm"
        visible: body.step === "confirm"
        width: parent.width
        spacing: 12
        B.ScrollView {
            id: confirmScroll
            objectName: "restore-confirm-notes"
            width: parent.width
            height: Math.max(96, Math.min(confirmNotes.implicitHeight,
                                          body.room - confirmFoot.implicitHeight - parent.spacing))
            contentWidth: availableWidth
            clip: true
            // Shown while the notes run past their box: the pins field may sit below it.
            B.ScrollBar.vertical.policy: confirmNotes.implicitHeight > height ? B.ScrollBar.AlwaysOn
                                                                                : B.ScrollBar.AsNeeded
            Column {
                id: confirmNotes
                width: confirmScroll.availableWidth
                spacing: 12
                StatusBanner {
                    width: confirmNotes.width
                    tone: AppStatusTone.Danger
                    icon: "warning"
                    message: "Restoring generation " + (body.model ? body.model.selectedGeneration : "")
                             + " replaces this device's file index with that backup's state. The appliance must restart to complete the restore."
                }
                StatusBanner {
                    width: confirmNotes.width
                    tone: AppStatusTone.Warning
                    icon: "info"
                    message: "Restoring copies backed-up files onto this device's drives but never deletes anything already there. Files added to a drive AFTER the chosen backup was taken will remain on disk, but the restored index will not know about them -- they stay invisible to the app, are never cleaned up automatically, and keep using disk space until you remove them from the drive yourself. The database itself is fully replaced by the backup."
                }
                StatusBanner {
                    width: confirmNotes.width
                    tone: AppStatusTone.Warning
                    icon: "sync_disabled"
                    message: "Pause every desktop sync pair connected to this NAS before restoring. A point-in-time restore rewinds this device's file INDEX to an earlier state -- it does not delete the files themselves, but any sync pair still running will see a file created after the backup as missing from the index and read that as a deletion, erasing the matching file on your computer even though the original remains on this device. Re-enable sync pairs only after confirming the restore completed successfully."
                }
                AppText {
                    text: "Pin drives manually (optional)"
                    textStyle: Theme.text.labelMedium
                }
                B.TextArea {
                    id: pinsField
                    objectName: "restore-pins"
                    width: confirmNotes.width
                    height: 72
                    placeholderText: "drive-id=/mount/path — one per line"
                    wrapMode: TextEdit.NoWrap
                    textFormat: TextEdit.PlainText
                    color: Theme.colors.onSurface
                    background: Rectangle {
                        radius: 8
                        color: Theme.colors.surface
                        border.width: 1
                        border.color: Theme.colors.outline
                    }
                    onTextChanged: if (body.model) body.model.pins = text
                }
                AppText {
                    width: confirmNotes.width
                    wrapMode: Text.Wrap
                    color: Theme.colors.onSurfaceVariant
                    textStyle: Theme.text.bodySmall
                    text: "Only needed if a restore attempt reported it could not tell two drives apart. The drive ids are listed in that report."
                }
                StatusBanner {
                    objectName: "restore-mapping-error"
                    visible: !!body.model && body.model.mappingError !== ""
                    width: confirmNotes.width
                    tone: AppStatusTone.Danger
                    icon: "error"
                    message: body.model ? body.model.mappingError : ""
                }
            }
        }
        Column {
            id: confirmFoot
            width: parent.width
            spacing: 12
            AppTextField {
                id: confirmField
                objectName: "restore-confirmation"
                width: confirmFoot.width
                label: "Type RESTORE to confirm"
                onTextChanged: if (body.model) body.model.confirmation = text
                onSubmitted: if (body.model) body.model.sendCode()
            }
            StatusBanner {
                objectName: "restore-confirm-error"
                visible: !!body.model && body.model.error !== ""
                width: confirmFoot.width
                tone: AppStatusTone.Danger
                icon: "error"
                message: body.model ? body.model.error : ""
            }
            Row {
                anchors.right: parent.right
                spacing: 8
                AppTextButton { objectName: "restore-cancel-confirm"; label: "Cancel"; onTapped: body.close() }
                DestructiveButton {
                    objectName: "restore-send-code"
                    label: "Send Code"
                    enabled: !!body.model && body.model.canSendCode
                    busy: !!body.model && body.model.busy
                    onTapped: if (body.model) body.model.sendCode()
                }
            }
        }
    }

    // otp
    Column {
        objectName: "restore-step-otp"
        visible: body.step === "otp"
        width: parent.width
        spacing: 12
        AppText {
            width: parent.width
            wrapMode: Text.Wrap
            text: "A 6-digit code was sent to your connected Larkspen sessions. It expires in 5 minutes and can be used once."
        }
        AppTextField {
            id: codeField
            objectName: "restore-code"
            width: parent.width
            label: "Restore code"
            inputMethodHints: Qt.ImhDigitsOnly
            onTextChanged: if (body.model) body.model.code = text
            onSubmitted: if (body.model && !body.model.busy) body.model.submit()
        }
        StatusBanner {
            objectName: "restore-otp-error"
            visible: !!body.model && body.model.error !== ""
            width: parent.width
            tone: AppStatusTone.Danger
            icon: "error"
            message: body.model ? body.model.error : ""
        }
        Row {
            anchors.right: parent.right
            spacing: 8
            AppTextButton { objectName: "restore-cancel-otp"; label: "Cancel"; onTapped: body.close() }
            AppTextButton {
                objectName: "restore-send-new-code"
                label: "Send New Code"
                enabled: !!body.model && !body.model.busy
                onTapped: if (body.model) body.model.requestCode()
            }
            DestructiveButton {
                objectName: "restore-stage"
                label: "Stage Restore"
                enabled: !!body.model && !body.model.busy
                busy: !!body.model && body.model.busy
                onTapped: if (body.model) body.model.submit()
            }
        }
    }

    // done
    Column {
        objectName: "restore-step-done"
        visible: body.step === "done"
        width: parent.width
        spacing: 12
        StatusBanner {
            objectName: "restore-done-banner"
            width: parent.width
            tone: AppStatusTone.Success
            icon: "check_circle"
            message: "Restore to generation " + (body.model ? body.model.staged.generation : "") + " is staged."
        }
        StatusBanner {
            objectName: "restore-done-warning"
            width: parent.width
            tone: AppStatusTone.Warning
            icon: "warning"
            message: body.model ? body.model.staged.warning : ""
        }
        AppText {
            objectName: "restore-done-next"
            width: parent.width
            wrapMode: Text.Wrap
            text: body.model ? body.model.staged.nextStep : ""
        }
        Row {
            anchors.right: parent.right
            PrimaryButton { objectName: "restore-done"; label: "Done"; onTapped: body.close() }
        }
    }
}

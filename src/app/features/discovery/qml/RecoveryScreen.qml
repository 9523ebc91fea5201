import QtQuick
import Larkspen
import Larkspen.Theme

// The screen of /recovery: what is wrong with the NAS's database in plain words, the
// actions that fit it, and "See my devices" to go on. Its flow re-reads the NAS every
// 5 s and leaves for "/" once the NAS reports no recovery.
Rectangle {
    id: page
    objectName: "recovery-screen"

    property var route: null
    readonly property var flow: LarkspenApp.recoveryScreenFlow(page)
    readonly property var copy: page.flow ? page.flow.copy : ({
            "icon": "",
            "title": "",
            "message": "",
            "actions": []
        })
    readonly property bool retryForbidden: page.flow ? page.flow.retryForbidden : false
    readonly property bool retryFailed: page.flow ? page.flow.retryFailed : false
    readonly property string retryLabel: {
        if (!page.flow)
            return "Try again";
        if (page.flow.retrying)
            return "Retrying\u2026";
        if (page.flow.alreadyRetrying)
            return "Already retrying\u2026";
        return "Try again";
    }
    // The open restore dialog (tests read it).
    property var restoreDialog: null

    color: Theme.colors.surface

    function runAction(kind) {
        if (!page.flow)
            return;
        if (kind === "retry")
            page.flow.retry();
        else if (kind === "checkUpdates")
            page.flow.checkForUpdates();
        else if (kind === "restoreBackup")
            page.showRestoreDialog();
    }

    function showRestoreDialog() {
        page.restoreDialog = Modals.showAppModal(page, restoreBody, "Restore from backup", {
                "actions": [restoreOk]
            });
    }

    Component {
        id: restoreBody
        AppText {
            objectName: "recovery-restore-text"
            textStyle: Theme.text.bodyMedium
            wrapMode: Text.Wrap
            text: "Restoring runs as a command on this device, not a step in this app. With the backup passphrase and the folder your backups were written to, run Larkspen with its --restore-from flag. The exact command is in the \"Restoring a Backup Without the NAS\" guide that ships with Larkspen."
        }
    }
    Component {
        id: restoreOk
        PrimaryButton {
            property var modal: null
            objectName: "recovery-restore-ok"
            label: "OK"
            onTapped: modal.done(true)
        }
    }

    Flickable {
        anchors.fill: parent
        contentWidth: width
        contentHeight: Math.max(height, state.implicitHeight)
        clip: true
        boundsBehavior: Flickable.StopAtBounds

        EmptyState {
            id: state
            objectName: "recovery-state"
            width: Math.min(parent.width, 560)
            height: Math.max(implicitHeight, parent.height)
            anchors.horizontalCenter: parent.horizontalCenter
            icon: page.copy.icon
            title: page.copy.title
            message: page.copy.message
            action: Component {
                Column {
                    spacing: 16
                    Column {
                        anchors.horizontalCenter: parent.horizontalCenter
                        spacing: 8
                        Repeater {
                            model: page.copy.actions
                            Item {
                                id: slot
                                required property var modelData
                                required property int index
                                readonly property bool isRetry: slot.modelData.kind === "retry"
                                readonly property bool showsForbidden: slot.isRetry && page.retryForbidden
                                anchors.horizontalCenter: parent.horizontalCenter
                                width: slot.showsForbidden ? forbidden.width : Math.max(button.width, failed.visible ? failed.implicitWidth : 0)
                                height: slot.showsForbidden ? forbidden.height : button.height + (failed.visible ? 4 + failed.height : 0)

                                AnimatedButton {
                                    id: button
                                    objectName: slot.isRetry ? "recovery-retry" : slot.modelData.kind === "checkUpdates" ? "recovery-check-updates" : "recovery-restore-backup"
                                    visible: !slot.showsForbidden
                                    anchors.horizontalCenter: parent.horizontalCenter
                                    // The first action is the primary one.
                                    variant: slot.index === 0 ? "filled" : "outlined"
                                    label: slot.isRetry ? page.retryLabel : slot.modelData.label
                                    enabled: !slot.isRetry || page.retryLabel === "Try again"
                                    onTapped: page.runAction(slot.modelData.kind)
                                }
                                AppText {
                                    id: failed
                                    objectName: "recovery-retry-failed"
                                    visible: slot.isRetry && !slot.showsForbidden && page.retryFailed
                                    anchors.top: button.bottom
                                    anchors.topMargin: 4
                                    anchors.horizontalCenter: parent.horizontalCenter
                                    text: "Could not reach the NAS \u2014 try again"
                                    textStyle: Theme.text.bodySmall
                                    color: Theme.colors.error
                                    horizontalAlignment: Text.AlignHCenter
                                }
                                AppText {
                                    id: forbidden
                                    objectName: "recovery-retry-forbidden"
                                    visible: slot.showsForbidden
                                    width: Math.min(implicitWidth, 420)
                                    anchors.horizontalCenter: parent.horizontalCenter
                                    text: "Open Larkspen on the NAS itself, or restart it, to retry."
                                    textStyle: Theme.text.bodyMedium
                                    color: Theme.colors.onSurfaceVariant
                                    horizontalAlignment: Text.AlignHCenter
                                    wrapMode: Text.Wrap
                                }
                            }
                        }
                    }
                    AppTextButton {
                        objectName: "recovery-see-my-devices"
                        anchors.horizontalCenter: parent.horizontalCenter
                        label: "See my devices"
                        onTapped: {
                            if (page.flow)
                                page.flow.seeMyDevices();
                        }
                    }
                }
            }
        }
    }
}

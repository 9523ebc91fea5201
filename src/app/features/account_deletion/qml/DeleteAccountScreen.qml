import QtQuick
import QtQuick.Controls.Basic as B
import Larkspen
import Larkspen.Theme

// The screen of /settings/profile/delete-account: what deleting the account does on
// each NAS, the pool choices, and the confirmation. Leaving is refused while the
// deletion runs.
Item {
    id: page
    objectName: "delete-account-screen"

    property var route: null
    property var router: LarkspenApp.router
    // The screen's controller, held while the screen lives.
    readonly property var watch: LarkspenApp.deleteAccount(page)
    property var controller: watch ? watch.controller : null
    readonly property var view: controller ? controller.view : ({})
    readonly property bool deleting: view.deleting === true
    // The open "Confirm your phone" modal, if any.
    property var reauthModal: null

    function canPop() { return !page.deleting }
    function leave() { if (page.router) page.router.pop() }

    function openReauth() {
        page.reauthModal = Modals.showAppModal(page, reauthBody, "Confirm your phone")
        page.reauthModal.finished.connect(result => {
            page.reauthModal = null
            if (page.controller) page.controller.answerReauth(result === true)
        })
    }

    Connections {
        target: page.controller
        function onReauthRequested() { page.openReauth() }
    }
    // A screen taken away (a redirect) with the modal open answers "not confirmed".
    Component.onDestruction: {
        if (page.reauthModal) {
            const modal = page.reauthModal
            page.reauthModal = null
            if (page.controller) page.controller.answerReauth(false)
            modal.close()
        }
    }

    Component {
        id: reauthBody
        PhoneReauthPanel {
            width: parent ? parent.width : 400
        }
    }

    Rectangle {
        anchors.fill: parent
        color: Theme.colors.surface
    }

    // App bar
    Rectangle {
        id: appBar
        objectName: "delete-account-app-bar"
        width: parent.width
        height: 64
        color: Theme.colors.surface
        z: 1
        AppIconButton {
            objectName: "delete-account-back"
            x: 16
            anchors.verticalCenter: parent.verticalCenter
            icon: "arrow_back"
            tooltip: "Back"
            enabled: !page.deleting
            onTapped: page.leave()
        }
        AppText {
            x: 72
            anchors.verticalCenter: parent.verticalCenter
            text: "Delete account"
            textStyle: Theme.text.titleLarge
        }
        Rectangle {
            anchors.bottom: parent.bottom
            width: parent.width
            height: 1
            color: Theme.colors.outlineVariant
        }
    }

    AppLoadingIndicator {
        objectName: "delete-account-loading"
        anchors.centerIn: parent
        visible: page.view.loading === true
    }

    Column {
        objectName: "delete-account-load-failed"
        visible: page.view.loadFailed === true
        anchors.centerIn: parent
        width: Math.min(parent.width - 48, 480)
        spacing: 16
        AppText {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: "We couldn't check what deleting your account would change. Check your connection and try again."
        }
        SecondaryButton {
            objectName: "delete-account-retry-preview"
            anchors.horizontalCenter: parent.horizontalCenter
            label: "Try again"
            onTapped: page.controller.reload()
        }
    }

    Flickable {
        id: flick
        objectName: "delete-account-scroll"
        visible: page.view.hasValue === true
        anchors.top: appBar.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        contentHeight: content.height + 48
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        B.ScrollBar.vertical: B.ScrollBar { policy: B.ScrollBar.AsNeeded }

        Column {
            id: content
            objectName: "delete-account-content"
            y: 24
            width: Math.min(flick.width - 48, 480)
            x: Math.round((flick.width - width) / 2)
            spacing: 16

            AppText {
                width: parent.width
                wrapMode: Text.Wrap
                color: Theme.colors.error
                text: "This deletes your Larkspen account. Encrypted files on a NAS can then only be opened with your recovery words. This can't be undone."
            }

            AppCard {
                objectName: "delete-account-nas-card"
                visible: (page.view.entries || []).length > 0
                width: parent.width
                Column {
                    width: parent.width
                    spacing: 12
                    AppText {
                        width: parent.width
                        text: "What happens to your NAS devices"
                        textStyle: Theme.text.titleMedium
                        wrapMode: Text.Wrap
                    }
                    Repeater {
                        model: page.view.entries || []
                        delegate: Column {
                            id: entryBlock
                            required property var modelData
                            width: parent.width
                            spacing: 8
                            AppText {
                                objectName: "delete-account-line-" + entryBlock.modelData.key
                                width: parent.width
                                wrapMode: Text.Wrap
                                text: entryBlock.modelData.line
                            }
                            AppText {
                                objectName: "pool-unreachable-" + entryBlock.modelData.key
                                visible: entryBlock.modelData.pool === "absent"
                                width: parent.width
                                wrapMode: Text.Wrap
                                color: Theme.colors.onSurfaceVariant
                                text: entryBlock.modelData.unreachableText || ""
                            }
                            Column {
                                visible: entryBlock.modelData.pool === "list"
                                width: parent.width
                                spacing: 8
                                FixedHeightList {
                                    objectName: "pool-files-list-" + entryBlock.modelData.key
                                    width: parent.width
                                    lines: entryBlock.modelData.lines || []
                                    trailingLine: entryBlock.modelData.moreLine || ""
                                }
                                PoolChoiceRadio {
                                    objectName: "pool-choice-delete-" + entryBlock.modelData.key
                                    width: parent.width
                                    label: "Delete these files"
                                    checked: entryBlock.modelData.choice === "delete"
                                    enabled: !page.deleting
                                    onPicked: page.controller.choose(entryBlock.modelData.key, "delete")
                                }
                                PoolChoiceRadio {
                                    objectName: "pool-choice-keep-" + entryBlock.modelData.key
                                    width: parent.width
                                    label: entryBlock.modelData.keepLabel || ""
                                    checked: entryBlock.modelData.choice === "keep"
                                    enabled: !page.deleting
                                    onPicked: page.controller.choose(entryBlock.modelData.key, "keep")
                                }
                                AppText {
                                    objectName: "pool-delete-note-" + entryBlock.modelData.key
                                    visible: entryBlock.modelData.choice === "delete"
                                    width: parent.width
                                    wrapMode: Text.Wrap
                                    color: Theme.colors.onSurfaceVariant
                                    text: entryBlock.modelData.deleteNote || ""
                                }
                                Repeater {
                                    model: entryBlock.modelData.choice === "keep" ? (entryBlock.modelData.keepNotes || []) : []
                                    delegate: AppText {
                                        required property string modelData
                                        width: parent.width
                                        wrapMode: Text.Wrap
                                        color: Theme.colors.onSurfaceVariant
                                        text: modelData
                                    }
                                }
                            }
                        }
                    }
                }
            }

            AppText {
                objectName: "delete-account-error"
                visible: page.view.hasError === true
                width: parent.width
                wrapMode: Text.Wrap
                color: Theme.colors.error
                text: page.view.error || ""
            }

            DestructiveButton {
                objectName: "delete-account-confirm"
                fullWidth: true
                label: page.view.hasError === true ? "Try again" : "Delete my account"
                enabled: page.view.canDelete === true
                busy: page.deleting
                onTapped: page.controller.confirmFromScreen()
            }

            SecondaryButton {
                objectName: "delete-account-cancel"
                visible: page.view.anyNeedsChoice === true
                fullWidth: true
                label: "Cancel account deletion"
                enabled: !page.deleting
                onTapped: page.leave()
            }
        }
    }
}

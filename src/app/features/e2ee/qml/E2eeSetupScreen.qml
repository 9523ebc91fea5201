import QtQuick
import QtQuick.Controls.Basic as B
import Larkspen
import Larkspen.Theme

// The page of /settings/encryption: turns end-to-end encryption on for the account
// on the active NAS (passphrase, derivation, recovery phrase, confirmation, creation)
// and, once it is on, unlocks, locks and changes the passphrase. Opened by the file
// browser, "Done" hands true to its caller.
Item {
    id: page
    objectName: "e2ee-setup-screen"

    property var route: null
    property var router: LarkspenApp.router
    // The page's model, made once the route (and its extra) is known.
    property var model: null
    readonly property string phase: model ? model.phase : "loading"
    readonly property string error: model ? model.error : ""
    readonly property bool busy: model ? model.busy : false

    function ensureModel() {
        if (!page.model)
            page.model = LarkspenApp.e2eeSetupScreen(page.route ? page.route.extra : undefined, page)
    }
    function leave() { if (page.router) page.router.pop() }
    // "Done": closes the page when there is one below it; the only page stays.
    function done() {
        if (!page.router || !page.router.canPop())
            return
        page.model.finish()
        page.router.pop()
    }
    function openUnlock() {
        const modal = Modals.showAppModal(page, unlockBody, "Unlock Encryption", {})
        if (!modal) return
        modal.finished.connect(result => {
            if (page.model) page.model.unlockAnswered(result === undefined || result === null ? "" : String(result))
        })
    }
    function openChange() { Modals.showAppModal(page, changeBody, "Change Passphrase", {}) }
    function clearFields() {
        passphrase.text = ""
        confirmation.text = ""
        word0.text = ""
        word1.text = ""
        word2.text = ""
    }

    onRouteChanged: if (route) ensureModel()
    Component.onCompleted: KitServices.atEndOfFrame(page, function () {
        page.ensureModel()
        page.model.checkStatus()
    })
    // Nothing typed outlives the page.
    Component.onDestruction: clearFields()

    Component {
        id: unlockBody
        E2eeUnlockDialog {
            width: parent ? parent.width : 400
        }
    }
    Component {
        id: changeBody
        E2eeChangePassphraseDialog {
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
        objectName: "e2ee-setup-app-bar"
        width: parent.width
        height: 64
        color: Theme.colors.surface
        z: 1
        AppIconButton {
            objectName: "e2ee-setup-back"
            x: 16
            anchors.verticalCenter: parent.verticalCenter
            icon: "arrow_back"
            tooltip: "Back"
            // rootStack: canPop() alone would not re-run the binding.
            visible: page.router ? page.router.rootStack.length > 0 && page.router.canPop() : false
            onTapped: page.leave()
        }
        AppText {
            x: 72
            anchors.verticalCenter: parent.verticalCenter
            text: "End-to-End Encryption"
            textStyle: Theme.text.titleLarge
        }
        Rectangle {
            anchors.bottom: parent.bottom
            width: parent.width
            height: 1
            color: Theme.colors.outlineVariant
        }
    }

    Flickable {
        id: flick
        objectName: "e2ee-setup-scroll"
        anchors.top: appBar.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        contentHeight: constraint.height + 32
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        B.ScrollBar.vertical: B.ScrollBar { policy: B.ScrollBar.AsNeeded }

        ContentConstraint {
            id: constraint
            x: 16
            y: 16
            width: flick.width - 32
            maxWidth: 480
            Column {
                id: content
                objectName: "e2ee-setup-content"
                width: parent.width
                spacing: 16

                // loading, creating
                Item {
                    objectName: "e2ee-setup-loading"
                    visible: page.phase === "loading" || page.phase === "creating"
                    width: parent.width
                    height: 160
                    AppLoadingIndicator { anchors.centerIn: parent }
                }

                // error
                Column {
                    objectName: "e2ee-setup-error-panel"
                    visible: page.phase === "error"
                    width: parent.width
                    spacing: 16
                    AppText {
                        objectName: "e2ee-setup-error-text"
                        width: parent.width
                        horizontalAlignment: Text.AlignHCenter
                        wrapMode: Text.Wrap
                        color: Theme.colors.error
                        text: page.error
                    }
                    PrimaryButton {
                        objectName: "e2ee-setup-retry"
                        anchors.horizontalCenter: parent.horizontalCenter
                        label: "Try again"
                        onTapped: page.model.checkStatus()
                    }
                }

                // alreadySetUp
                Column {
                    objectName: "e2ee-already-panel"
                    visible: page.phase === "alreadySetUp"
                    readonly property bool unlocked: page.model ? page.model.unlocked : false
                    width: parent.width
                    spacing: 16
                    AppIcon {
                        anchors.horizontalCenter: parent.horizontalCenter
                        glyph: "lock"
                        size: 48
                        color: Theme.colors.primary
                    }
                    AppText {
                        width: parent.width
                        horizontalAlignment: Text.AlignHCenter
                        wrapMode: Text.Wrap
                        textStyle: Theme.text.titleMedium
                        text: "Encryption is set up on this account"
                    }
                    AppText {
                        objectName: "e2ee-already-text"
                        width: parent.width
                        horizontalAlignment: Text.AlignHCenter
                        wrapMode: Text.Wrap
                        text: parent.unlocked ? "Your encryption key is unlocked on this device."
                                              : "Enter your passphrase to unlock encrypted folders on this device."
                    }
                    SecondaryButton {
                        objectName: "e2ee-change-passphrase"
                        visible: parent.unlocked
                        anchors.horizontalCenter: parent.horizontalCenter
                        label: "Change passphrase"
                        onTapped: page.openChange()
                    }
                    AppTextButton {
                        objectName: "e2ee-lock-now"
                        visible: parent.unlocked
                        anchors.horizontalCenter: parent.horizontalCenter
                        label: "Lock now"
                        onTapped: page.model.lockNow()
                    }
                    PrimaryButton {
                        objectName: "e2ee-unlock"
                        visible: !parent.unlocked
                        anchors.horizontalCenter: parent.horizontalCenter
                        label: "Unlock"
                        onTapped: page.openUnlock()
                    }
                }

                // choosePassphrase
                Column {
                    objectName: "e2ee-choose-panel"
                    visible: page.phase === "choosePassphrase"
                    width: parent.width
                    spacing: 16
                    AppText {
                        width: parent.width
                        wrapMode: Text.Wrap
                        textStyle: Theme.text.titleMedium
                        text: "Choose a passphrase"
                    }
                    AppText {
                        width: parent.width
                        wrapMode: Text.Wrap
                        text: "This passphrase encrypts your files before they ever leave this device. Larkspen never sees it and cannot recover it for you."
                    }
                    AppTextField {
                        id: passphrase
                        objectName: "e2ee-setup-passphrase"
                        width: parent.width
                        label: "Passphrase"
                        obscure: true
                        onSubmitted: confirmation.field.forceActiveFocus()
                    }
                    AppTextField {
                        id: confirmation
                        objectName: "e2ee-setup-confirmation"
                        width: parent.width
                        label: "Confirm passphrase"
                        obscure: true
                        onSubmitted: page.model.continueWithPassphrase(passphrase.text, confirmation.text)
                    }
                    AppText {
                        objectName: "e2ee-choose-error"
                        visible: page.error !== ""
                        width: parent.width
                        wrapMode: Text.Wrap
                        color: Theme.colors.error
                        text: page.error
                    }
                    PrimaryButton {
                        objectName: "e2ee-setup-continue"
                        fullWidth: true
                        label: "Continue"
                        onTapped: page.model.continueWithPassphrase(passphrase.text, confirmation.text)
                    }
                }

                // deriving
                Column {
                    objectName: "e2ee-deriving-panel"
                    visible: page.phase === "deriving"
                    width: parent.width
                    spacing: 16
                    Item {
                        width: parent.width
                        height: 120
                        AppLoadingIndicator {
                            objectName: "e2ee-deriving-indicator"
                            anchors.centerIn: parent
                        }
                    }
                    AppText {
                        width: parent.width
                        horizontalAlignment: Text.AlignHCenter
                        wrapMode: Text.Wrap
                        text: "Deriving your encryption key\u2026"
                    }
                    AppText {
                        width: parent.width
                        horizontalAlignment: Text.AlignHCenter
                        wrapMode: Text.Wrap
                        textStyle: Theme.text.bodySmall
                        color: Theme.colors.onSurfaceVariant
                        text: "This is deliberately slow \u2014 it makes guessing your passphrase much harder."
                    }
                }

                // showMnemonic
                Column {
                    objectName: "e2ee-mnemonic-panel"
                    visible: page.phase === "showMnemonic"
                    width: parent.width
                    spacing: 16
                    AppText {
                        width: parent.width
                        wrapMode: Text.Wrap
                        textStyle: Theme.text.titleMedium
                        text: "Write down your recovery phrase"
                    }
                    AppText {
                        width: parent.width
                        wrapMode: Text.Wrap
                        text: "These 24 words are the only way back in if you forget your passphrase. They are shown only this one time \u2014 write them down and keep them somewhere safe."
                    }
                    AppCard {
                        objectName: "e2ee-mnemonic-card"
                        width: parent.width
                        Flow {
                            objectName: "e2ee-mnemonic-grid"
                            width: parent.width
                            spacing: 0
                            Repeater {
                                model: page.model ? page.model.words : []
                                delegate: Row {
                                    id: cell
                                    required property int index
                                    required property string modelData
                                    objectName: "e2ee-mnemonic-word-" + (index + 1)
                                    readonly property string word: modelData
                                    width: 120
                                    height: 32
                                    TabularText {
                                        anchors.verticalCenter: parent.verticalCenter
                                        text: (cell.index + 1) + ". "
                                        color: Theme.colors.onSurfaceVariant
                                    }
                                    AppText {
                                        anchors.verticalCenter: parent.verticalCenter
                                        text: cell.modelData
                                    }
                                }
                            }
                        }
                    }
                    PrimaryButton {
                        objectName: "e2ee-written-down"
                        fullWidth: true
                        label: "I've written this down"
                        onTapped: page.model.writtenDown()
                    }
                }

                // confirmAndAck
                Column {
                    objectName: "e2ee-confirm-panel"
                    visible: page.phase === "confirmAndAck"
                    readonly property var positions: page.model ? page.model.shownPositions : [4, 12, 20]
                    width: parent.width
                    spacing: 16
                    AppText {
                        width: parent.width
                        wrapMode: Text.Wrap
                        textStyle: Theme.text.titleMedium
                        text: "Confirm you wrote it down"
                    }
                    AppText {
                        width: parent.width
                        wrapMode: Text.Wrap
                        text: "Type the words at these positions from your recovery phrase."
                    }
                    AppTextField {
                        id: word0
                        objectName: "e2ee-confirm-word-0"
                        width: parent.width
                        label: "Word #" + parent.positions[0]
                        onTextChanged: if (page.model) page.model.setConfirmWord(0, text)
                        onSubmitted: word1.field.forceActiveFocus()
                    }
                    AppTextField {
                        id: word1
                        objectName: "e2ee-confirm-word-1"
                        width: parent.width
                        label: "Word #" + parent.positions[1]
                        onTextChanged: if (page.model) page.model.setConfirmWord(1, text)
                        onSubmitted: word2.field.forceActiveFocus()
                    }
                    AppTextField {
                        id: word2
                        objectName: "e2ee-confirm-word-2"
                        width: parent.width
                        label: "Word #" + parent.positions[2]
                        onTextChanged: if (page.model) page.model.setConfirmWord(2, text)
                        onSubmitted: page.model.create()
                    }
                    Row {
                        width: parent.width
                        spacing: 8
                        AppCheckbox {
                            id: acknowledge
                            objectName: "e2ee-acknowledge"
                            checked: page.model ? page.model.acknowledged : false
                            onToggled: page.model.acknowledged = checked
                        }
                        AppText {
                            width: parent.width - acknowledge.width - 8
                            anchors.verticalCenter: parent.verticalCenter
                            wrapMode: Text.Wrap
                            text: "I understand that if I lose both my passphrase and my recovery phrase, my encrypted files are gone forever \u2014 Larkspen cannot recover them."
                            TapHandler { onTapped: page.model.acknowledged = !page.model.acknowledged }
                        }
                    }
                    Row {
                        width: parent.width
                        spacing: 12
                        Column {
                            width: parent.width - phoneSwitch.width - 12
                            spacing: 4
                            AppText {
                                width: parent.width
                                wrapMode: Text.Wrap
                                text: "Allow recovery with phone login"
                            }
                            AppText {
                                width: parent.width
                                wrapMode: Text.Wrap
                                textStyle: Theme.text.bodySmall
                                color: Theme.colors.onSurfaceVariant
                                text: "If you forget your passphrase and lose your recovery phrase, you can still get in by confirming a code sent to your phone number. Larkspen keeps one half of a recovery key on your NAS and the other half in your Larkspen account in the cloud; both are needed, and both are only handed over after a fresh phone code. Anyone who controls both your phone number and your Larkspen sign-in could use this too. Leave it off if you want your files protected by your passphrase and recovery phrase alone."
                            }
                        }
                        StateSwitch {
                            id: phoneSwitch
                            objectName: "e2ee-phone-recovery-switch"
                            on: page.model ? page.model.phoneRecovery : false
                            interactive: !page.busy
                            onToggleRequested: wanted => page.model.phoneRecovery = wanted
                        }
                    }
                    AppText {
                        objectName: "e2ee-confirm-error"
                        visible: page.error !== ""
                        width: parent.width
                        wrapMode: Text.Wrap
                        color: Theme.colors.error
                        text: page.error
                    }
                    PrimaryButton {
                        objectName: "e2ee-create-keys"
                        fullWidth: true
                        label: "Create encryption keys"
                        enabled: page.model ? page.model.canCreate : false
                        onTapped: page.model.create()
                    }
                }

                // done
                Column {
                    objectName: "e2ee-done-panel"
                    visible: page.phase === "done"
                    width: parent.width
                    spacing: 16
                    AppIcon {
                        anchors.horizontalCenter: parent.horizontalCenter
                        glyph: "check_circle"
                        size: 48
                        color: Theme.colors.primary
                    }
                    AppText {
                        width: parent.width
                        horizontalAlignment: Text.AlignHCenter
                        wrapMode: Text.Wrap
                        textStyle: Theme.text.titleMedium
                        text: "Encryption is set up"
                    }
                    AppText {
                        width: parent.width
                        horizontalAlignment: Text.AlignHCenter
                        wrapMode: Text.Wrap
                        text: "This device is unlocked. You can now create an encrypted folder."
                    }
                    AppText {
                        objectName: "e2ee-done-notice"
                        visible: text !== ""
                        width: parent.width
                        horizontalAlignment: Text.AlignHCenter
                        wrapMode: Text.Wrap
                        color: Theme.colors.error
                        text: page.model ? page.model.notice : ""
                    }
                    PrimaryButton {
                        objectName: "e2ee-setup-done"
                        fullWidth: true
                        label: "Done"
                        onTapped: page.done()
                    }
                }
            }
        }
    }
}

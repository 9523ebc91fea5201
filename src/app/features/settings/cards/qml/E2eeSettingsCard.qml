import QtQuick
import QtQuick.Layouts
import Larkspen
import Larkspen.Theme

// "End-to-End Encryption": the key record and phone recovery of the signed-in user on
// the active NAS. The heading opens the encryption screen; the rows show only with a
// key record and a known recovery status.
AppCard {
    id: card
    objectName: "settings-e2ee-card"

    readonly property var cards: LarkspenApp.settingsCards
    property var model: cards ? cards.e2eeCard(card) : null
    readonly property bool busy: !!model && model.busy
    property Component offBody: Component { TurnOffRecoveryBody {} }

    implicitHeight: column.implicitHeight + 2 * inset

    function askTurnOff() {
        const win = card.Window.window
        const host = win && win.contentItem ? win.contentItem : card
        const modal = Modals.showAppModal(host, offBody, "Turn off phone recovery?", {})
        if (!modal) return
        modal.finished.connect(function (answer) {
            if (answer === true && card.model) card.model.turnOff()
        })
    }

    ColumnLayout {
        id: column
        width: parent.width
        spacing: 12

        Item {
            objectName: "e2ee-card-heading"
            Layout.fillWidth: true
            implicitHeight: heading.implicitHeight
            RowLayout {
                id: heading
                width: parent.width
                spacing: 12
                IconAvatar {
                    icon: "lock"
                    square: true
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 2
                    AppText {
                        Layout.fillWidth: true
                        text: "End-to-End Encryption"
                        textStyle: Theme.text.titleSmall
                        elide: Text.ElideRight
                    }
                    AppText {
                        Layout.fillWidth: true
                        text: "Lock a folder with a passphrase only you know"
                        textStyle: Theme.text.bodySmall
                        color: Theme.colors.onSurfaceVariant
                        wrapMode: Text.WordWrap
                    }
                }
                AppIcon {
                    glyph: "chevron_right"
                    color: Theme.colors.onSurfaceVariant
                }
            }
            HoverHandler {
                cursorShape: Qt.PointingHandCursor
            }
            TapHandler {
                onTapped: if (LarkspenApp.router) LarkspenApp.router.push("/settings/encryption")
            }
        }

        RowLayout {
            objectName: "e2ee-load-failed"
            Layout.fillWidth: true
            visible: !!card.model && card.model.loadFailed
            AppText {
                Layout.fillWidth: true
                text: "Couldn't check phone recovery"
                color: Theme.colors.onSurfaceVariant
                wrapMode: Text.WordWrap
            }
            AppTextButton {
                objectName: "e2ee-load-retry"
                label: "Retry"
                onTapped: if (card.model) card.model.retry()
            }
        }

        ColumnLayout {
            Layout.fillWidth: true
            visible: !!card.model && card.model.rowsShown
            spacing: 8

            AppText {
                objectName: "e2ee-row-encryption"
                Layout.fillWidth: true
                text: card.model ? card.model.encryptionText : ""
                wrapMode: Text.WordWrap
            }
            AppText {
                objectName: "e2ee-row-phrase"
                Layout.fillWidth: true
                text: card.model ? card.model.phraseText : ""
                wrapMode: Text.WordWrap
            }
            RowLayout {
                objectName: "e2ee-row-phone-recovery"
                Layout.fillWidth: true
                spacing: 12
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 2
                    AppText {
                        Layout.fillWidth: true
                        text: "Phone recovery"
                    }
                    AppText {
                        objectName: "e2ee-row-phone-recovery-subtitle"
                        Layout.fillWidth: true
                        text: card.model ? card.model.recoverySubtitle : ""
                        textStyle: Theme.text.bodySmall
                        color: Theme.colors.onSurfaceVariant
                    }
                }
                StateSwitch {
                    objectName: "e2ee-phone-recovery-switch"
                    on: !!card.model && card.model.recoveryOn
                    interactive: !card.busy
                    onToggleRequested: wanted => {
                        if (!card.model) return
                        if (wanted) card.model.turnOn()
                        else card.askTurnOff()
                    }
                }
            }
            RowLayout {
                objectName: "e2ee-recovery-nudge"
                Layout.fillWidth: true
                visible: !!card.model && card.model.offNudge
                spacing: 8
                StatusChip {
                    Layout.alignment: Qt.AlignTop
                    label: "Recommended"
                    tone: AppStatusTone.Warning
                }
                AppText {
                    Layout.fillWidth: true
                    text: "If you lose both your passphrase and your phrase, nobody can recover your encrypted folders — not even Larkspen."
                    textStyle: Theme.text.bodySmall
                    wrapMode: Text.WordWrap
                }
            }
            RowLayout {
                objectName: "e2ee-recovery-used-nudge"
                Layout.fillWidth: true
                visible: !!card.model && card.model.usedNudge
                spacing: 8
                StatusChip {
                    Layout.alignment: Qt.AlignTop
                    label: "Recommended"
                    tone: AppStatusTone.Warning
                }
                AppText {
                    Layout.fillWidth: true
                    text: "Phone recovery was used. Turn it on again so it's ready next time."
                    textStyle: Theme.text.bodySmall
                    wrapMode: Text.WordWrap
                }
                AppTextButton {
                    objectName: "e2ee-recovery-used-renew"
                    label: "Turn on again"
                    enabled: !card.busy
                    onTapped: if (card.model) card.model.turnOn()
                }
            }
            AppText {
                objectName: "e2ee-row-error"
                Layout.fillWidth: true
                visible: !!card.model && card.model.error !== ""
                text: card.model ? card.model.error : ""
                color: Theme.colors.error
                wrapMode: Text.WordWrap
            }
        }
    }
}

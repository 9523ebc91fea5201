import QtQuick
import QtQuick.Layouts
import Larkspen
import Larkspen.Theme
import Larkspen.SharingScreen

// "WebDAV Tokens": the user's tokens for WebDAV clients of the active NAS. A row never
// shows a secret; a new token's secret shows once, in its modal.
AppCard {
    id: card
    objectName: "settings-webdav-card"

    readonly property var cards: LarkspenApp.settingsCards
    property var model: cards ? cards.webDavCard(card) : null
    readonly property var rows: model ? model.rows : []
    property Component newBody: Component { NewWebDavTokenBody {} }

    implicitHeight: column.implicitHeight + 2 * inset

    function showNewTokenDialog() {
        const win = card.Window.window
        const host = win && win.contentItem ? win.contentItem : card
        return Modals.showAppModal(host, newBody, "Generate WebDAV Token", {})
    }

    ColumnLayout {
        id: column
        width: parent.width
        spacing: 8

        RowLayout {
            Layout.fillWidth: true
            spacing: 12
            IconAvatar {
                icon: "key"
                square: true
            }
            AppText {
                Layout.fillWidth: true
                text: "WebDAV Tokens"
                textStyle: Theme.text.titleMedium
            }
            AppIconButton {
                objectName: "settings-webdav-generate"
                icon: "add"
                tooltip: "Generate WebDAV Token"
                onTapped: card.showNewTokenDialog()
            }
        }

        AppText {
            objectName: "webdav-empty"
            Layout.fillWidth: true
            visible: card.rows.length === 0
            text: "No WebDAV tokens created yet."
            color: Theme.colors.onSurfaceVariant
        }

        Repeater {
            model: card.rows
            delegate: RowLayout {
                required property var modelData
                objectName: "webdav-token-" + modelData.id
                Layout.fillWidth: true
                spacing: 8
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 2
                    AppText {
                        objectName: "webdav-token-title-" + modelData.id
                        Layout.fillWidth: true
                        text: modelData.label
                        elide: Text.ElideRight
                    }
                    AppText {
                        objectName: "webdav-token-subtitle-" + modelData.id
                        Layout.fillWidth: true
                        text: modelData.subtitle
                        textStyle: Theme.text.bodySmall
                        color: Theme.colors.onSurfaceVariant
                    }
                }
                RevokeIconButton {
                    objectName: "webdav-revoke-" + modelData.id
                    onTapped: if (card.model) card.model.revoke(modelData.id)
                }
            }
        }
    }
}

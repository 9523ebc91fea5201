import QtQuick
import QtQuick.Layouts
import Larkspen
import Larkspen.Theme

// "Studio branding": the studio name and logo that shared albums can carry. The logo
// is set from the file browser; here it can only be removed (sent with Save).
AppCard {
    id: card
    objectName: "settings-studio-card"

    readonly property var cards: LarkspenApp.settingsCards
    property var model: cards ? cards.studioCard(card) : null
    readonly property string face: model ? model.face : "loading"

    implicitHeight: column.implicitHeight + 2 * inset

    // The model fills the name once, from the first loaded profile; typing is never
    // overwritten.
    Connections {
        target: card.model
        function onChanged() {
            if (card.model && nameField.text !== card.model.name) nameField.text = card.model.name
        }
    }

    ColumnLayout {
        id: column
        width: parent.width
        spacing: 12

        RowLayout {
            Layout.fillWidth: true
            spacing: 12
            IconAvatar {
                icon: "storefront"
                square: true
            }
            AppText {
                Layout.fillWidth: true
                text: "Studio branding"
                textStyle: Theme.text.titleMedium
            }
        }

        AppLoadingIndicator {
            objectName: "studio-loading"
            Layout.alignment: Qt.AlignHCenter
            visible: card.face === "loading"
        }

        AppText {
            objectName: "studio-needs-update"
            Layout.fillWidth: true
            visible: card.face === "unsupported"
            text: "This Larkspen needs an update for studio branding."
            color: Theme.colors.onSurfaceVariant
            wrapMode: Text.WordWrap
        }

        RowLayout {
            objectName: "studio-load-failed"
            Layout.fillWidth: true
            visible: card.face === "failed"
            AppText {
                Layout.fillWidth: true
                text: "Couldn't load your studio branding"
                color: Theme.colors.onSurfaceVariant
                wrapMode: Text.WordWrap
            }
            AppTextButton {
                objectName: "studio-load-retry"
                label: "Retry"
                onTapped: if (card.model) card.model.retry()
            }
        }

        ColumnLayout {
            objectName: "studio-form"
            Layout.fillWidth: true
            visible: card.face === "form"
            spacing: 12

            AppTextField {
                id: nameField
                objectName: "studio-name-field"
                Layout.fillWidth: true
                label: "Studio name"
                errorText: !!card.model && card.model.nameTooLong ? "Use 80 characters or fewer." : ""
                onEdited: text => { if (card.model) card.model.setName(text) }
                Component.onCompleted: if (card.model) text = card.model.name
            }
            AppText {
                objectName: "studio-logo-hint"
                Layout.fillWidth: true
                visible: !card.model || !card.model.logoShown
                text: "To set a logo, open an image in Files and choose Use as studio logo."
                textStyle: Theme.text.bodySmall
                color: Theme.colors.onSurfaceVariant
                wrapMode: Text.WordWrap
            }
            RowLayout {
                objectName: "studio-logo-row"
                Layout.fillWidth: true
                visible: !!card.model && card.model.logoShown
                spacing: 8
                AppIcon {
                    glyph: "photo"
                    color: Theme.colors.onSurfaceVariant
                }
                AppText {
                    objectName: "studio-logo-name"
                    Layout.fillWidth: true
                    text: card.model ? card.model.logoName : ""
                    elide: Text.ElideRight
                    maximumLineCount: 1
                }
                AppTextButton {
                    objectName: "studio-remove-logo"
                    label: "Remove logo"
                    onTapped: if (card.model) card.model.removeLogo()
                }
            }
            PrimaryButton {
                objectName: "studio-save"
                label: "Save"
                enabled: !!card.model && !card.model.nameTooLong
                busy: !!card.model && card.model.saving
                onTapped: if (card.model) card.model.save()
            }
            AppText {
                Layout.fillWidth: true
                text: "Shown on albums you share when you switch branding on."
                textStyle: Theme.text.bodySmall
                color: Theme.colors.onSurfaceVariant
                wrapMode: Text.WordWrap
            }
            AppText {
                objectName: "studio-save-error"
                Layout.fillWidth: true
                visible: !!card.model && card.model.saveError !== ""
                text: card.model ? card.model.saveError : ""
                color: Theme.colors.error
                wrapMode: Text.WordWrap
            }
        }
    }
}

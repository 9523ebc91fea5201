import QtQuick
import Larkspen
import Larkspen.Theme

// Space used against the budget, the budget, the upload limit on mobile data, clearing
// the offline data and the way to other accounts' data.
SurfacePanel {
    id: card
    objectName: "offline-settings-card"

    property real usedBytes: 0
    readonly property var model: LarkspenApp.offlineSettingsCard(card)
    // After "Clear offline data": the controller started anew.
    signal cleared()

    Binding {
        target: card.model
        when: !!card.model
        property: "usedBytes"
        value: card.usedBytes
    }
    Connections {
        target: card.model || null
        function onCleared() { card.cleared() }
    }

    Column {
        width: parent.width
        spacing: 12

        Row {
            spacing: 12
            AppIcon { glyph: "storage"; anchors.verticalCenter: parent.verticalCenter }
            AppText {
                anchors.verticalCenter: parent.verticalCenter
                text: "Offline Storage"
                textStyle: Theme.text.titleLarge
            }
        }
        AppText {
            objectName: "offline-usage-text"
            width: parent.width
            text: card.model ? card.model.usageText : ""
        }
        AppProgressBar {
            objectName: "offline-usage-bar"
            width: parent.width
            tone: AppStatusTone.Accent
            value: card.model ? card.model.usedFraction : 0
        }
        AppText { text: "Budget"; textStyle: Theme.text.titleSmall }
        Flow {
            width: parent.width
            spacing: 16
            Repeater {
                model: card.model ? card.model.budgetChoices : []
                OfflineChoiceRadio {
                    required property var modelData
                    objectName: "offline-budget-" + modelData.bytes
                    label: modelData.label
                    checked: !!card.model && card.model.selectedBudget === modelData.bytes
                    onPicked: if (card.model) card.model.chooseBudget(modelData.bytes)
                }
            }
        }
        AppText { text: "On mobile data, send edits up to"; textStyle: Theme.text.titleSmall }
        AppSegmented {
            id: limits
            objectName: "offline-metered-limit"
            segments: {
                const list = card.model ? card.model.limitChoices : []
                return list.map(function (c, i) { return { value: i, label: c.label } })
            }
            selected: card.model ? card.model.selectedLimitIndex : 1
            onChanged: function (value) { if (card.model) card.model.chooseLimit(value) }
        }
        DestructiveButton {
            objectName: "offline-clear-data"
            width: parent.width
            fullWidth: true
            label: "Clear offline data"
            onTapped: if (card.model) card.model.clearOfflineData(card)
        }
        AppCard {
            objectName: "offline-retention-entry"
            width: parent.width
            inset: 12
            tappable: true
            onTapped: if (card.model) card.model.openRetention()
            Item {
                width: parent.width
                height: 24
                AppIcon { id: shared; glyph: "folder_shared" }
                AppText {
                    anchors.left: shared.right
                    anchors.leftMargin: 12
                    anchors.right: chevron.left
                    anchors.verticalCenter: parent.verticalCenter
                    elide: Text.ElideRight
                    text: "Other accounts' offline data on this device"
                }
                AppIcon { id: chevron; anchors.right: parent.right; glyph: "chevron_right" }
            }
        }
    }
}

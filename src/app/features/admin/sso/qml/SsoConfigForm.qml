import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Larkspen
import Larkspen.Theme

// The single-sign-on form: its fields and rows are filled once, from the configuration
// it is made with; later changes of the state's configuration leave them alone.
AppCard {
    id: form
    objectName: "sso-form"

    // The configuration the form starts from (read once), the state (chip, banners) and
    // the screen's model (save, test).
    property var config: ({})
    property var sstate: null
    property var model: null
    readonly property bool saving: !!model && model.saving
    readonly property bool configured: !!sstate && !!sstate.config && sstate.config.configured === true
    readonly property var testResult: sstate ? sstate.testResult : null
    property bool enabledValue: false
    // The mapping rows in order (items made here; a removed one is destroyed after the frame).
    property var rows: []
    readonly property bool canTest: !!model && !saving && issuerField.text.trim() !== ""
                                    && clientIdField.text.trim() !== ""

    implicitHeight: column.implicitHeight + 2 * inset

    function addRow(groupValue, role) {
        const row = rowComponent.createObject(rowsColumn, { "groupValue": groupValue, "role": role })
        form.rows = form.rows.concat([row])
        return row
    }
    function removeRow(row) {
        form.rows = form.rows.filter(r => r !== row)
        row.visible = false
        row.parent = null
        // Not while the row's own signal runs: its field goes after the frame.
        KitServices.atEndOfFrame(form, () => row.destroy())
    }
    function save() {
        if (form.saving || !form.model)
            return
        const mappings = form.rows.map(r => ({ "groupValue": r.groupText, "role": r.role }))
        form.model.save({
            "issuer": issuerField.text,
            "clientId": clientIdField.text,
            "clientSecret": secretField.text,
            "displayName": displayNameField.text,
            "enabled": form.enabledValue,
            "groupsClaimName": claimField.text,
            "extraScopes": scopesField.text,
            "mappings": mappings
        })
    }
    function test() {
        if (form.canTest)
            form.model.testConnection(clientIdField.text, issuerField.text)
    }

    Component.onCompleted: {
        const c = form.config || {}
        issuerField.text = c.issuer || ""
        clientIdField.text = c.clientId || ""
        displayNameField.text = c.displayName || ""
        claimField.text = c.groupsClaimName || ""
        scopesField.text = c.extraScopes || ""
        form.enabledValue = c.enabled === true
        for (const m of (c.mappings || []))
            form.addRow(m.groupValue || "", m.role || "")
    }
    Component.onDestruction: {
        for (const r of form.rows)
            r.destroy()
    }

    Connections {
        target: form.model
        function onSaved(stored) {
            if (stored)
                secretField.text = ""
        }
    }

    Component {
        id: rowComponent
        RowLayout {
            id: mappingRow
            property string groupValue
            property string role
            readonly property string groupText: groupField.text
            objectName: "sso-mapping-row"
            width: rowsColumn.width
            spacing: 8
            AppTextField {
                id: groupField
                objectName: "sso-mapping-group"
                Layout.fillWidth: true
                Layout.preferredWidth: 3
                label: "Group value"
                text: mappingRow.groupValue
                onSubmitted: form.save()
            }
            ComboBox {
                objectName: "sso-mapping-role"
                Layout.fillWidth: true
                Layout.preferredWidth: 2
                model: ["admin", "member", "guest"]
                currentIndex: Math.max(0, model.indexOf(mappingRow.role))
                displayText: mappingRow.role
                onActivated: index => mappingRow.role = model[index]
                // No drop-down in the kit's style: the theme's colours, or it stays light in dark mode.
                palette.button: Theme.colors.surfaceContainerHighest
                palette.mid: Theme.colors.surfaceContainerHigh
                palette.buttonText: Theme.colors.onSurface
                palette.text: Theme.colors.onSurface
                palette.windowText: Theme.colors.onSurface
                palette.window: Theme.colors.surface
                palette.base: Theme.colors.surface
                palette.dark: Theme.colors.onSurfaceVariant
                palette.highlight: Theme.colors.primaryContainer
                palette.highlightedText: Theme.colors.onPrimaryContainer
            }
            AppIconButton {
                objectName: "sso-mapping-delete"
                icon: "delete"
                tooltip: "Remove mapping"
                onTapped: form.removeRow(mappingRow)
            }
        }
    }

    ColumnLayout {
        id: column
        width: parent.width
        spacing: 12

        RowLayout {
            Layout.fillWidth: true
            spacing: 12
            AppIcon {
                glyph: "business"
                color: Theme.colors.primary
            }
            AppText {
                Layout.fillWidth: true
                text: "Sign in with a work account"
                textStyle: Theme.text.titleMedium
            }
            StatusChip {
                objectName: "sso-status-chip"
                label: form.configured ? "Configured" : "Not configured"
                tone: form.configured ? AppStatusTone.Success : AppStatusTone.Neutral
            }
        }
        AppText {
            Layout.fillWidth: true
            text: "Let people sign in with an existing work account instead of a separate one. Work groups decide what each person can do here."
            wrapMode: Text.WordWrap
            color: Theme.colors.onSurfaceVariant
        }

        AppTextField {
            id: issuerField
            objectName: "sso-issuer"
            Layout.fillWidth: true
            label: "Issuer URL"
            hint: "https://login.example.com"
        }
        AppTextField {
            id: clientIdField
            objectName: "sso-client-id"
            Layout.fillWidth: true
            label: "Client ID"
        }
        AppTextField {
            id: secretField
            objectName: "sso-client-secret"
            Layout.fillWidth: true
            label: "Client secret"
            obscure: true
            hint: form.configured ? "Leave blank to keep the current secret" : ""
        }
        AppTextField {
            id: displayNameField
            objectName: "sso-display-name"
            Layout.fillWidth: true
            label: "Display name"
            hint: "Shown on the \"Sign in with…\" button"
        }
        AppTextField {
            id: claimField
            objectName: "sso-groups-claim"
            Layout.fillWidth: true
            label: "Groups claim name"
            hint: "e.g. groups"
        }
        AppTextField {
            id: scopesField
            objectName: "sso-extra-scopes"
            Layout.fillWidth: true
            label: "Extra scopes"
            hint: "e.g. groups — space- or comma-separated; some providers (Okta) need this for group claims"
            onSubmitted: form.save()
        }
        RowLayout {
            Layout.fillWidth: true
            AppText {
                Layout.fillWidth: true
                text: "Enabled"
            }
            StateSwitch {
                objectName: "sso-enabled"
                on: form.enabledValue
                onToggleRequested: wanted => form.enabledValue = wanted
            }
        }

        SectionHeader {
            Layout.fillWidth: true
            title: "Role mapping"
        }
        AppText {
            Layout.fillWidth: true
            text: "The first matching group wins -- reorder by removing and re-adding rows."
            wrapMode: Text.WordWrap
            color: Theme.colors.onSurfaceVariant
        }
        Column {
            id: rowsColumn
            objectName: "sso-mapping-rows"
            Layout.fillWidth: true
            spacing: 8
        }
        AppTextButton {
            objectName: "sso-add-mapping"
            label: "Add mapping"
            icon: "add"
            onTapped: form.addRow("", "member")
        }

        StatusBanner {
            objectName: "sso-test-success"
            Layout.fillWidth: true
            visible: form.testResult === true
            icon: "check_circle"
            tone: AppStatusTone.Success
            message: "Connected -- the identity provider responded."
        }
        StatusBanner {
            objectName: "sso-test-failure"
            Layout.fillWidth: true
            visible: form.testResult === false
            icon: "error"
            tone: AppStatusTone.Danger
            message: form.sstate && form.sstate.testMessage !== "" ? form.sstate.testMessage
                                                                   : "Could not reach the identity provider."
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            Item { Layout.fillWidth: true }
            SecondaryButton {
                objectName: "sso-test"
                label: "Test connection"
                enabled: form.canTest
                onTapped: form.test()
            }
            PrimaryButton {
                objectName: "sso-save"
                label: "Save"
                enabled: !form.saving
                busy: form.saving
                onTapped: form.save()
            }
        }
    }
}

import QtQuick
import Larkspen.Theme

// The new-folder and rename dialogs. Each hands the callback the field's text
// trimmed when the primary action closes it, and nothing (undefined) when it was
// cancelled, dismissed from outside or closed with Escape.
QtObject {
    id: prompts

    property Component nameBody: Component { NameFieldBody {} }
    property Component cancelAction: Component {
        AppTextButton {
            property var modal: null
            objectName: "name-prompt-cancel"
            label: "Cancel"
            onTapped: modal.done(undefined)
        }
    }
    property Component createAction: Component {
        PrimaryButton {
            property var modal: null
            objectName: "new-folder-create"
            label: "Create"
            onTapped: modal.done(modal.bodyItem.text.trim())
        }
    }
    property Component saveAction: Component {
        PrimaryButton {
            property var modal: null
            objectName: "rename-save"
            label: "Save"
            onTapped: modal.done(modal.bodyItem.text.trim())
        }
    }

    function open(context, title, properties, primary, callback) {
        const modal = Modals.showAppModal(context, nameBody, title, {
            "actions": [cancelAction, primary],
            "bodyProperties": properties
        })
        modal.finished.connect(result => callback(result))
        return modal
    }

    // The title is the caller's ("New folder", "New encrypted folder", a picker's).
    function showNewFolderDialog(context, title, callback) {
        return open(context, title, { "fieldKey": "new-folder-field", "hint": "Folder name" }, createAction, callback)
    }

    // The "New folder" kind sheet: "normal" or "encrypted", undefined when closed.
    function showFolderKindSheet(context, callback) {
        const sheet = Modals.showChoiceSheet(context, "New folder", [
            {
                "value": "normal",
                "icon": "folder",
                "key": "folder-kind-normal",
                "title": "Normal folder",
                "subtitle": "A regular folder on your NAS. Shows up on the drive, in Explorer/Finder over the network, and in shares and backups."
            },
            {
                "value": "encrypted",
                "icon": "lock",
                "trailing": "lock",
                "key": "folder-kind-encrypted",
                "title": "Encrypted folder",
                "subtitle": "Only you can open it, with your encryption passphrase. Kept in Larkspen's protected store \u2014 not as a normal folder on the drive, so it will not appear in Explorer/Finder, drive mounts, shares, search or the gallery."
            }
        ])
        sheet.finished.connect(result => callback(result))
        return sheet
    }

    function showRenameDialog(context, currentName, callback) {
        return open(context, "Rename", { "fieldKey": "rename-field", "initialText": currentName }, saveAction,
                    callback)
    }
}

import QtQuick
import Larkspen.Theme

// The files screen's prompts: the add menu, the folder prompt (read-only notice,
// encrypted gate, kind sheet, name dialog, create) and the rename dialog. context:
// the Item the modals open over; actions: the page's FileActions. Every step checks
// that the page is still there: a prompt closed by navigation sends nothing.
Item {
    id: prompts
    property Item context: null
    property QtObject actions: null

    NamePrompts {
        id: names
    }

    Connections {
        target: prompts.actions
        function onEncryptionGatePassed() {
            names.showNewFolderDialog(prompts.context, "New encrypted folder", name => {
                if (prompts.actions && name)
                    prompts.actions.createEncryptedFolder(name);
            });
        }
    }

    // The narrow layout's add button: "New folder" runs the folder prompt, "Upload"
    // the picker and the uploads.
    function openAddMenu() {
        const sheet = Modals.showChoiceSheet(context, "Add", [
            {
                "value": "newFolder",
                "icon": "create_new_folder",
                "title": "New folder",
                "subtitle": "Make a folder here",
                "key": "files-add-new-folder"
            },
            {
                "value": "upload",
                "icon": "upload",
                "title": "Upload",
                "subtitle": "Add files from this device",
                "key": "files-add-upload"
            }
        ]);
        sheet.finished.connect(choice => {
            if (!prompts.actions)
                return;
            if (choice === "newFolder")
                prompts.createFolderPrompt();
            else if (choice === "upload")
                prompts.actions.pickAndUpload();
        });
        return sheet;
    }

    function createFolderPrompt() {
        if (!actions)
            return null;
        const step = actions.beginFolderPrompt();
        if (step === "encrypted")
            return createEncryptedFolderPrompt();
        if (step !== "choose")
            return null;
        return names.showFolderKindSheet(context, kind => {
            if (!prompts.actions)
                return;
            if (kind === "encrypted")
                prompts.createEncryptedFolderPrompt();
            else if (kind === "normal")
                names.showNewFolderDialog(prompts.context, "New folder", name => {
                    if (prompts.actions && name)
                        prompts.actions.createFolder(name);
                });
        });
    }

    // The gate first; its pass opens the "New encrypted folder" dialog.
    function createEncryptedFolderPrompt() {
        if (actions)
            actions.passEncryptionGate();
        return null;
    }

    function showRenameDialog(entryId, currentName) {
        return names.showRenameDialog(context, currentName, name => {
            if (prompts.actions && name)
                prompts.actions.rename(entryId, name);
        });
    }
}

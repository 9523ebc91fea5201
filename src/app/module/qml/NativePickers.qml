import QtQuick
import Qt.labs.platform as Platform
import Larkspen

// The native pickers. Each call hands its answer to the callback: pickDirectory the
// chosen folder's path or null, pickFiles a list of { path, name } (empty when
// cancelled), pickImage one { path, name } or null. The platform's own dialogs where
// the desktop offers them, else the toolkit's file dialog (several files per pick, a
// folder chosen by its highlighted row or the one shown, empty ones too).
Item {
    id: pickers
    objectName: "nativePickers"

    property var pending: null
    // Start folders and the write check; none outside the application.
    property var requests: LarkspenApp.pickers

    function localPath(url) {
        const text = url.toString();
        return text.startsWith("file://") ? decodeURIComponent(text.substring(7)) : text;
    }
    function folderUrl(path) {
        return "file://" + path.split("/").map(encodeURIComponent).join("/");
    }
    function entry(url) {
        const path = localPath(url);
        return { "path": path, "name": path.substring(path.lastIndexOf("/") + 1) };
    }
    function finish(value) {
        const callback = pending;
        pending = null;
        if (callback)
            callback(value);
    }
    // Opens a picker where it should start: never the process's working folder. The
    // folder is set once the dialog is open (a dialog made by its first open, the
    // toolkit's, would go to the last folder visited instead).
    function openIn(dialog, saving) {
        dialog.open();
        if (!pickers.requests)
            return;
        const start = pickers.folderUrl(pickers.requests.startFolder(saving));
        // The folder picker shows its currentFolder (its folder is the one chosen).
        if ("currentFolder" in dialog)
            dialog.currentFolder = start;
        else
            dialog.folder = start;
    }

    function pickDirectory(callback) {
        pickDirectoryLabelled(callback, "");
    }
    // The same with another accept text ("Pair this folder"); empty: "Save here".
    function pickDirectoryLabelled(callback, acceptLabel) {
        pending = callback;
        folderDialog.acceptLabel = acceptLabel ? acceptLabel : "Save here";
        openIn(folderDialog, true);
    }
    function pickFiles(callback) {
        pending = callback;
        openIn(filesDialog, false);
    }
    function pickImage(callback) {
        pending = callback;
        openIn(imageDialog, false);
    }
    // A folder we may not write in is refused with the reason, not saved into.
    function chooseFolder(url) {
        const path = pickers.localPath(url);
        if (pickers.requests && !pickers.requests.canSaveIn(path)) {
            const name = path.substring(path.lastIndexOf("/") + 1) || path;
            LarkspenApp.notices.showText("Can't save in \"" + name + "\": you don't have permission to write there");
            pickers.finish(null);
            return;
        }
        pickers.finish(path);
    }

    Platform.FolderDialog {
        id: folderDialog
        objectName: "folderPicker"
        acceptLabel: "Save here"
        onAccepted: pickers.chooseFolder(folder)
        onRejected: pickers.finish(null)
    }
    Platform.FileDialog {
        id: filesDialog
        objectName: "filesPicker"
        fileMode: Platform.FileDialog.OpenFiles
        onAccepted: pickers.finish(files.map(u => pickers.entry(u)))
        onRejected: pickers.finish([])
    }
    Platform.FileDialog {
        id: imageDialog
        objectName: "imagePicker"
        fileMode: Platform.FileDialog.OpenFile
        nameFilters: ["Images (*.jpg *.jpeg *.png *.gif *.webp *.bmp *.heic *.heif)"]
        onAccepted: pickers.finish(pickers.entry(file))
        onRejected: pickers.finish(null)
    }
}

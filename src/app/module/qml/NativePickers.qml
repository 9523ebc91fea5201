import QtQuick
import QtQuick.Dialogs
import Qt.labs.platform as Platform

// The native pickers. Each call hands its answer to the callback: pickDirectory the
// chosen folder's path or null, pickFiles a list of { path, name } (empty when
// cancelled), pickImage one { path, name } or null.
Item {
    id: pickers
    objectName: "nativePickers"

    property var pending: null

    function localPath(url) {
        const text = url.toString();
        return text.startsWith("file://") ? decodeURIComponent(text.substring(7)) : text;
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

    function pickDirectory(callback) {
        pending = callback;
        folderDialog.open();
    }
    function pickFiles(callback) {
        pending = callback;
        filesDialog.open();
    }
    function pickImage(callback) {
        pending = callback;
        imageDialog.open();
    }

    // The pickers start in the documents folder, not wherever the process was started.
    readonly property url documents: Platform.StandardPaths.writableLocation(Platform.StandardPaths.DocumentsLocation)

    FolderDialog {
        id: folderDialog
        acceptLabel: "Save here"
        currentFolder: pickers.documents
        onAccepted: pickers.finish(pickers.localPath(selectedFolder))
        onRejected: pickers.finish(null)
    }
    FileDialog {
        id: filesDialog
        fileMode: FileDialog.OpenFiles
        currentFolder: pickers.documents
        onAccepted: pickers.finish(selectedFiles.map(u => pickers.entry(u)))
        onRejected: pickers.finish([])
    }
    FileDialog {
        id: imageDialog
        fileMode: FileDialog.OpenFile
        currentFolder: pickers.documents
        nameFilters: ["Images (*.jpg *.jpeg *.png *.gif *.webp *.bmp *.heic *.heif)"]
        onAccepted: pickers.finish(pickers.entry(selectedFile))
        onRejected: pickers.finish(null)
    }
}

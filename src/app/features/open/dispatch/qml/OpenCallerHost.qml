import QtQuick
import Larkspen.Theme

// The window's side of an open: answers the requests of LarkspenApp.openRequests with
// the fallback sheet (always a bottom sheet), the "Open with" chooser and the download
// dialog that only its Cancel or the open itself closes. context: the Item the modals
// open over.
Item {
    id: host
    objectName: "openCallerHost"
    property Item context: null
    property QtObject requests: null
    // The dialogs shown, by request id.
    property var dialogs: ({})

    function showFallbackSheet(requestId, browserOffered, title, message) {
        const sheet = fallbackSheet.createObject(context && context.Window.window ? context.Window.window.contentItem : context, {
                "title": title,
                "bodyProperties": {
                    "message": message,
                    "browserOffered": browserOffered
                }
            });
        sheet.finished.connect(action => {
            if (host.requests)
                host.requests.answerFallbackSheet(requestId, action === undefined ? "" : action);
        });
        sheet.open();
        return sheet;
    }

    function showChooser(requestId, title, options) {
        const sheet = Modals.showChoiceSheet(context, title, options);
        if (!sheet) {
            requests.answerChooser(requestId, null);
            return null;
        }
        sheet.finished.connect(index => {
            if (host.requests)
                host.requests.answerChooser(requestId, index === undefined ? null : index);
        });
        return sheet;
    }

    function showProgress(requestId, title, message) {
        const dialog = progressDialog.createObject(context && context.Window.window ? context.Window.window.contentItem : context, {
                "title": title,
                "message": message
            });
        dialog.cancelRequested.connect(() => {
            if (host.requests)
                host.requests.cancelProgress(requestId);
        });
        dialogs[requestId] = dialog;
        dialog.open();
        return dialog;
    }

    function closeProgress(requestId) {
        const dialog = dialogs[requestId];
        delete dialogs[requestId];
        if (dialog) {
            dialog.close();
            dialog.destroy();
        }
    }

    Connections {
        target: host.requests
        function onFallbackSheetRequested(requestId, browserOffered, title, message) {
            host.showFallbackSheet(requestId, browserOffered, title, message);
        }
        function onChooserRequested(requestId, title, options) {
            host.showChooser(requestId, title, options);
        }
        function onProgressShown(requestId, title, message) {
            host.showProgress(requestId, title, message);
        }
        function onProgressChanged(requestId, progress) {
            const dialog = host.dialogs[requestId];
            if (dialog)
                dialog.progress = progress;
        }
        function onProgressClosed(requestId) {
            host.closeProgress(requestId);
        }
    }

    Component.onDestruction: {
        for (const requestId in dialogs) {
            if (requests)
                requests.progressGone(Number(requestId));
        }
    }

    Component {
        id: fallbackSheet
        AppModal {
            objectName: "openFallbackSheet"
            dialogForm: false
            body: fallbackBody
        }
    }
    Component {
        id: fallbackBody
        OpenFallbackSheetBody {}
    }
    Component {
        id: progressDialog
        AppProgressDialog {}
    }
}

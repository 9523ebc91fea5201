import QtQuick
import Larkspen
import Larkspen.Theme
import Larkspen.Viewer
import Larkspen.Pdf

// The page of "/media/pdf/<id>": hands the file to an application of this computer,
// or shows it through the in-app pipeline (downloading, the pages, a notice, the error
// page), with the password dialog when the document asks for one.
Rectangle {
    id: page
    objectName: "pdfViewerScreen"
    property var route: ({})
    readonly property string fileId: route.arguments ? (route.arguments.id || "") : ""
    property QtObject viewer: null
    readonly property string body: viewer ? viewer.body : "spinner"
    property var passwordModal: null
    // The dialog is up and done with its entrance.
    readonly property bool passwordShown: passwordModal !== null && passwordModal.opened

    color: Theme.tokens.canvas

    function make() {
        if (viewer || fileId === "")
            return;
        viewer = LarkspenApp.pdfViewer(fileId, page);
        // The preparation starts after the first frame.
        KitServices.atEndOfFrame(page, function () { if (page.viewer) page.viewer.start() });
    }
    onFileIdChanged: make()
    Component.onCompleted: make()
    Component.onDestruction: if (viewer) viewer.leaving()

    PdfPasswordDialog {
        id: passwordDialog
    }
    Connections {
        target: page.viewer
        function onPasswordRequested() {
            page.passwordModal = passwordDialog.open(page, function (answer) {
                page.passwordModal = null;
                if (!page.viewer)
                    return;
                if (answer === undefined || answer === null)
                    page.viewer.declinePassword();
                else
                    page.viewer.answerPassword(answer);
            });
        }
    }

    Rectangle {
        id: appBar
        objectName: "pdf-app-bar"
        width: parent.width
        height: 64
        color: Theme.colors.surface
        z: 1
        AppIconButton {
            id: back
            objectName: "pdf-back"
            x: 16
            anchors.verticalCenter: parent.verticalCenter
            icon: "arrow_back"
            tooltip: "Back"
            onTapped: if (LarkspenApp.router.canPop()) LarkspenApp.router.pop()
        }
        AppText {
            objectName: "pdf-title"
            anchors.left: back.right
            anchors.leftMargin: 16
            anchors.right: newTab.visible ? newTab.left : parent.right
            anchors.rightMargin: 16
            anchors.verticalCenter: parent.verticalCenter
            text: page.viewer ? page.viewer.title : "Document"
            textStyle: Theme.text.titleLarge
            elide: Text.ElideMiddle
        }
        RoundIconButton {
            id: newTab
            objectName: "pdf-new-tab"
            anchors.right: parent.right
            anchors.rightMargin: 16
            anchors.verticalCenter: parent.verticalCenter
            visible: !!page.viewer && page.viewer.newTabButton
            icon: "open_in_new"
            tooltip: "Open in a new tab"
            onTapped: page.viewer.openInNewTab()
        }
        Rectangle {
            anchors.bottom: parent.bottom
            width: parent.width
            height: 1
            color: Theme.colors.outlineVariant
        }
    }

    Loader {
        id: content
        objectName: "pdf-body-" + page.body
        anchors.top: appBar.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        sourceComponent: {
            switch (page.body) {
            case "error": return errorBody;
            case "tooLarge": return tooLargeBody;
            case "notPdf": return notPdfBody;
            case "newTab": return newTabBody;
            case "webView": return webViewBody;
            case "pages": return pagesBody;
            case "encrypted": return encryptedBody;
            case "downloading": return downloadingBody;
            default: return spinnerBody;
            }
        }
    }

    Component {
        id: errorBody
        ViewerError {
            error: ({ icon: page.viewer.errorIcon, title: page.viewer.errorTitle, hint: page.viewer.errorHint })
            retry: function () { page.viewer.retry() }
        }
    }
    Component {
        id: spinnerBody
        Item {
            AppLoadingIndicator {
                objectName: "pdfSpinner"
                anchors.centerIn: parent
            }
        }
    }
    Component {
        id: pagesBody
        PdfPagesView {
            pages: page.viewer ? page.viewer.pages : null
        }
    }
    Component {
        id: webViewBody
        PdfWebView {}
    }
    Component {
        id: downloadingBody
        Item {
            Column {
                anchors.centerIn: parent
                width: Math.min(parent.width - 48, 360)
                spacing: 16
                AppText {
                    objectName: "pdfDownloading"
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    text: page.viewer.downloadingText
                    textStyle: Theme.text.titleMedium
                    elide: Text.ElideMiddle
                }
                AppProgressBar {
                    objectName: "pdfDownloadProgress"
                    width: parent.width
                    visible: page.viewer.hasProgress
                    value: page.viewer.progress
                }
                AppLoadingIndicator {
                    anchors.horizontalCenter: parent.horizontalCenter
                    visible: !page.viewer.hasProgress
                }
                SecondaryButton {
                    objectName: "pdfDownloadCancel"
                    anchors.horizontalCenter: parent.horizontalCenter
                    label: "Cancel"
                    onTapped: page.viewer.cancelDownload()
                }
            }
        }
    }

    // A notice: the kit's empty state with its actions one above the other, none for a
    // file that lies on this computer.
    component Notice: Item {
        id: notice
        property string icon
        property string title
        property string message
        property Component actions: null
        EmptyState {
            anchors.centerIn: parent
            width: Math.min(parent.width, 480)
            icon: notice.icon
            title: notice.title
            message: notice.message
            action: page.viewer && page.viewer.noticeActions ? notice.actions : null
        }
    }
    component SaveButton: SecondaryButton {
        objectName: "pdfSaveToDevice"
        label: "Save to device"
        onTapped: page.viewer.saveToDevice()
    }
    Component {
        id: tooLargeBody
        Notice {
            objectName: "pdfTooLarge"
            icon: "warning_rounded"
            title: "This PDF is too big to open here"
            message: page.viewer.tooLargeMessage
            actions: Component { SaveButton {} }
        }
    }
    Component {
        id: notPdfBody
        Notice {
            objectName: "pdfNotAPdf"
            icon: "warning_rounded"
            title: "This file is not a PDF"
            message: page.viewer.notPdfMessage
            actions: Component { SaveButton {} }
        }
    }
    Component {
        id: newTabBody
        Notice {
            objectName: "pdfNewTabOnly"
            icon: "warning_rounded"
            title: "Your browser downloads PDFs instead of showing them"
            message: "Open it in a new tab to read it."
            actions: Component {
                PrimaryButton {
                    label: "Open in a new tab"
                    onTapped: page.viewer.openInNewTab()
                }
            }
        }
    }
    Component {
        id: encryptedBody
        Notice {
            objectName: "pdfEncrypted"
            icon: "lock"
            title: "This PDF has a password"
            message: "Android's built-in reader cannot open it."
            actions: Component {
                Column {
                    spacing: 8
                    PrimaryButton {
                        objectName: "pdfOpenInAnotherApp"
                        anchors.horizontalCenter: parent.horizontalCenter
                        label: "Open in another app"
                        onTapped: page.viewer.openInAnotherApp()
                    }
                    SaveButton {
                        anchors.horizontalCenter: parent.horizontalCenter
                    }
                }
            }
        }
    }
}

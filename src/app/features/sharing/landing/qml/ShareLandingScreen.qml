import QtQuick
import Larkspen
import Larkspen.Theme
import Larkspen.ShareAlbum
import Larkspen.SharingImports

// The page of "/s/<token>": a share link opened inside the application, signed in or
// not. It reads the share's public description from the NAS that issued the link,
// asks for its password, then shows the file card, or the album view for a folder.
Item {
    id: page
    objectName: "share-landing-screen"

    property var route: null
    // Built once the route is known; owned by (and gone with) the page.
    property var landing: null
    readonly property var st: landing ? landing.state : null
    readonly property string status: st ? st.status : "loading"
    readonly property bool folderShown: status === "file" && !!st && st.isDir
    // "Save to my Larkspen" of a folder: the link given to the sheet.
    signal albumImportSheetRequested(string link)
    // The open sheet, if any.
    property var albumSheet: null

    // The modal "Save to my Larkspen" over the page; it closes with true once an import
    // was created.
    function openAlbumImportSheet(link) {
        page.albumImportSheetRequested(link);
        const modal = Modals.showAppModal(page, albumSheetBody, "Save to my Larkspen", {
            bodyProperties: { link: link }
        });
        page.albumSheet = modal;
        modal.finished.connect(() => {
            page.albumSheet = null;
        });
    }

    Component {
        id: albumSheetBody
        Item {
            id: holder
            property string link
            property var sheet: null
            width: parent ? parent.width : 440
            implicitHeight: sheetBody.implicitHeight
            onLinkChanged: {
                if (link !== "" && !sheet) {
                    sheet = LarkspenApp.albumImportSheet(link, holder);
                    if (sheet) {
                        sheet.saved.connect(() => {
                            if (page.albumSheet)
                                page.albumSheet.done(true);
                        });
                        sheet.start();
                    }
                }
            }
            AlbumImportSheet {
                id: sheetBody
                width: parent.width
                sheet: holder.sheet
            }
        }
    }

    onRouteChanged: {
        if (route && !landing) {
            landing = LarkspenApp.shareLanding(route.arguments.token, route.extra, route.key, page);
            if (landing)
                landing.start();
        }
    }

    function unlock() {
        if (page.landing && !page.st.unlocking)
            page.landing.unlock();
    }

    Connections {
        target: page.landing || null
        function onPasswordCleared() {
            passwordField.text = "";
        }
    }

    AuthScaffold {
        id: scaffold
        objectName: "share-landing-scaffold"
        anchors.fill: parent
        visible: !page.folderShown

        child: Column {
            id: content
            spacing: 16

            AppLoadingIndicator {
                objectName: "share-loading"
                visible: page.status === "loading"
                anchors.horizontalCenter: parent.horizontalCenter
            }

            StatusBanner {
                objectName: "share-error"
                visible: page.status === "error"
                width: content.width
                icon: "error_outline"
                tone: AppStatusTone.Danger
                message: page.st && page.st.errorMessage !== "" ? page.st.errorMessage : "This share link is not available."
            }

            AppCard {
                id: passwordCard
                objectName: "share-password-card"
                visible: page.status === "password"
                width: content.width
                inset: 24

                Column {
                    width: passwordCard.width - 2 * passwordCard.inset
                    spacing: 16
                    AppText {
                        width: parent.width
                        text: "Password protected"
                        textStyle: Theme.text.titleLarge
                        wrapMode: Text.Wrap
                    }
                    AppText {
                        width: parent.width
                        text: "Enter the password to view this share."
                        textStyle: Theme.text.bodyMedium
                        color: Theme.colors.onSurfaceVariant
                        wrapMode: Text.Wrap
                    }
                    StatusBanner {
                        objectName: "share-locked-out"
                        visible: !!page.st && page.st.lockedOut
                        width: parent.width
                        icon: "lock_clock"
                        tone: AppStatusTone.Warning
                        message: page.st && page.st.passwordError !== "" ? page.st.passwordError : "Too many attempts. Try again later."
                    }
                    AppTextField {
                        id: passwordField
                        objectName: "share-password-field"
                        width: parent.width
                        label: "Password"
                        obscure: true
                        enabled: !!page.st && !page.st.unlocking
                        errorText: page.st && !page.st.lockedOut ? page.st.passwordError : ""
                        onEdited: text => {
                            if (page.landing)
                                page.landing.setPassword(text);
                        }
                        onSubmitted: page.unlock()
                    }
                    PrimaryButton {
                        objectName: "share-unlock-button"
                        fullWidth: true
                        label: page.st && page.st.unlocking ? "Unlocking\u2026" : "Unlock"
                        enabled: !!page.st && !page.st.unlocking
                        onTapped: page.unlock()
                    }
                }
            }

            ShareFileCard {
                objectName: "share-file-card"
                visible: page.status === "file" && !page.folderShown
                width: content.width
                landing: page.landing
            }
        }
    }

    // A folder: the album view, full-window, without an app bar.
    Loader {
        objectName: "share-album-host"
        anchors.fill: parent
        active: page.folderShown
        sourceComponent: ShareAlbumView {
            landing: page.landing
            hasBranding: !!page.st && page.st.hasBranding
            studioName: page.st ? page.st.studioName : ""
            hasLogo: !!page.st && page.st.hasLogo
            watermark: !!page.st && page.st.watermark
            saveOffered: !!page.st && page.st.signedIn
            onSaveRequested: page.openAlbumImportSheet(page.landing.saveLink())
        }
    }
}

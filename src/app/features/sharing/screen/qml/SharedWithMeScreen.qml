import QtQuick
import QtQuick.Controls
import QtQuick.Window
import Larkspen
import Larkspen.Theme
import Larkspen.SharingImports

// "/shared-with-me": what the user shares (public links, folders shared with members),
// what members share with the user, and the album imports, for the active NAS. The
// header opens a pasted share link inside the application or saves its album.
Item {
    id: page
    objectName: "shared-with-me-screen"

    property var route: null
    // 1 for the query tab "with-me", else 0; a new value rebuilds the tabs on it.
    readonly property int initialTab: route && route.arguments && route.arguments.initialTab === 1 ? 1 : 0
    readonly property var model: LarkspenApp.sharedWithMeScreen(page)
    readonly property bool loading: !!model && model.isLoading
    readonly property bool loadFailed: !!model && !model.isLoading && model.loadFailed
    readonly property var publicRows: model ? model.publicRows : []
    readonly property var userRows: model ? model.userRows : []
    readonly property var withMeRows: model ? model.withMeRows : []
    readonly property real windowHeight: Window.height > 0 ? Window.height : height
    // The open "Open a link" modal and save sheet, if any.
    property var openLinkModal: null
    property var albumSheet: null
    property int currentTab: initialTab

    onInitialTabChanged: page.currentTab = page.initialTab
    // After the first build, while the page is still there.
    Component.onCompleted: Qt.callLater(() => {
        if (page.model)
            page.model.reload();
    })

    function openLinkDialog() {
        if (!page.model || page.openLinkModal)
            return;
        const form = page.model.openLinkForm(page);
        const modal = Modals.showAppModal(page, openLinkBody, "Open a link", {
            bodyProperties: { form: form }
        });
        page.openLinkModal = modal;
        form.closeWith.connect((origin, token, save) => modal.done({ origin: origin, token: token, save: save }));
        modal.finished.connect(result => {
            page.openLinkModal = null;
            form.discard();
            page.linkChosen(result);
        });
    }

    function linkChosen(result) {
        if (!result || !page.model)
            return;
        if (result.save)
            page.openAlbumImportSheet(result.origin + "/s/" + result.token);
        else
            page.model.openLanding(result.origin, result.token);
    }

    // "Save to my Larkspen" of a pasted album link.
    function openAlbumImportSheet(link) {
        const modal = Modals.showAppModal(page, albumSheetBody, "Save to my Larkspen", {
            bodyProperties: { link: link }
        });
        page.albumSheet = modal;
        modal.finished.connect(() => {
            page.albumSheet = null;
        });
    }

    Component {
        id: openLinkBody
        OpenShareLinkBody {
            width: parent ? parent.width : 440
        }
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
                if (link === "" || sheet)
                    return;
                sheet = LarkspenApp.albumImportSheet(link, holder);
                if (!sheet)
                    return;
                sheet.saved.connect(() => {
                    if (page.albumSheet)
                        page.albumSheet.done(true);
                });
                sheet.start();
            }
            AlbumImportSheet {
                id: sheetBody
                width: parent.width
                sheet: holder.sheet
            }
        }
    }

    // A panel's title at the kit's inset; the panel itself has none, so its rows and
    // dividers run edge to edge.
    component PanelTitle: AppText {
        width: parent ? parent.width : 0
        leftPadding: 16
        rightPadding: 16
        topPadding: 16
        bottomPadding: 8
        textStyle: Theme.text.titleSmall
        weight: 900
        elide: Text.ElideRight
    }

    Rectangle {
        anchors.fill: parent
        color: Theme.tokens.canvas
    }

    Column {
        id: header
        width: parent.width
        topPadding: 16
        spacing: 8

        Item {
            x: 24
            width: parent.width - 48
            height: 48
            AppText {
                objectName: "sharing-title"
                anchors.left: parent.left
                anchors.right: openLink.left
                anchors.rightMargin: 16
                anchors.verticalCenter: parent.verticalCenter
                text: "Sharing"
                textFormat: Text.PlainText
                textStyle: Theme.text.headlineSmall
                elide: Text.ElideRight
            }
            SecondaryButton {
                id: openLink
                objectName: "open-share-link"
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                icon: "link"
                label: "Open a link"
                onTapped: page.openLinkDialog()
            }
        }
        TabBar {
            id: tabBar
            objectName: "sharing-tabs"
            x: 16
            width: Math.min(parent.width - 32, 480)
            currentIndex: page.currentTab
            onCurrentIndexChanged: page.currentTab = currentIndex
            TabButton {
                objectName: "sharing-tab-mine"
                text: "My Shares"
            }
            TabButton {
                objectName: "sharing-tab-with-me"
                text: "Shared with Me"
            }
        }
    }

    // The album imports, at most 40 % of the window high, scrolling inside.
    Flickable {
        id: importsBox
        objectName: "sharing-imports-box"
        anchors.top: header.bottom
        anchors.topMargin: imports.hasJobs ? 8 : 0
        x: 16
        width: parent.width - 32
        height: Math.min(imports.height, page.windowHeight * 0.4)
        contentHeight: imports.height
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        interactive: contentHeight > height
        AlbumImportsSection {
            id: imports
            width: importsBox.width
        }
    }

    Item {
        id: body
        objectName: "sharing-body"
        anchors.top: importsBox.bottom
        anchors.topMargin: 8
        anchors.bottom: parent.bottom
        width: parent.width
        clip: true

        Column {
            objectName: "sharing-loading"
            visible: page.loading
            x: 16
            width: Math.min(parent.width - 32, 720)
            y: 8
            spacing: 12
            Repeater {
                model: 3
                Skeleton {
                    objectName: "sharing-skeleton"
                    width: parent.width
                    shape: "tile"
                }
            }
        }

        EmptyState {
            objectName: "sharing-load-error"
            visible: page.loadFailed
            anchors.fill: parent
            icon: "cloud_off"
            title: "Could not load sharing"
            message: page.model ? page.model.error : ""
            action: Component {
                SecondaryButton {
                    objectName: "sharing-retry"
                    icon: "refresh"
                    label: "Retry"
                    onTapped: if (page.model) page.model.retry()
                }
            }
        }

        SwipeView {
            id: tabs
            objectName: "sharing-tab-view"
            visible: !page.loading && !page.loadFailed
            anchors.fill: parent
            currentIndex: page.currentTab
            onCurrentIndexChanged: page.currentTab = currentIndex

            // My Shares.
            AppPullRefresh {
                objectName: "my-shares-refresh"
                refresh: () => page.model ? page.model.reload() : undefined
                Flickable {
                    id: mineList
                    objectName: "my-shares-list"
                    anchors.fill: parent
                    contentHeight: Math.max(mine.implicitHeight + 32, height)
                    EmptyState {
                        objectName: "my-shares-empty"
                        visible: page.publicRows.length === 0 && page.userRows.length === 0
                        width: mineList.width
                        height: mineList.height
                        icon: "link_off"
                        title: "You haven't shared anything yet"
                    }
                    Column {
                        id: mine
                        x: Math.max(16, (mineList.width - width) / 2)
                        y: 8
                        width: Math.min(mineList.width - 32, 720)
                        spacing: 24
                        SurfacePanel {
                            objectName: "public-links-panel"
                            visible: page.publicRows.length > 0
                            width: parent.width
                            inset: 0
                            Column {
                                width: parent.width
                                PanelTitle {
                                    objectName: "public-links-title"
                                    text: "Public Links"
                                }
                                Repeater {
                                    model: page.publicRows
                                    Column {
                                        required property var modelData
                                        required property int index
                                        width: parent.width
                                        Rectangle {
                                            visible: index > 0
                                            width: parent.width
                                            height: 1
                                            color: Theme.colors.outlineVariant
                                        }
                                        PublicShareRow {
                                            width: parent.width
                                            row: modelData
                                            onAnalytics: id => page.model.showAnalytics(id)
                                            onCopy: id => page.model.copyLink(id)
                                            onRevoke: id => page.model.revokePublicShare(id)
                                        }
                                    }
                                }
                            }
                        }
                        SurfacePanel {
                            objectName: "user-shares-panel"
                            visible: page.userRows.length > 0
                            width: parent.width
                            inset: 0
                            Column {
                                width: parent.width
                                PanelTitle {
                                    objectName: "user-shares-title"
                                    text: "Folders Shared With People"
                                }
                                Repeater {
                                    model: page.userRows
                                    Column {
                                        required property var modelData
                                        required property int index
                                        width: parent.width
                                        Rectangle {
                                            visible: index > 0
                                            width: parent.width
                                            height: 1
                                            color: Theme.colors.outlineVariant
                                        }
                                        UserShareRow {
                                            width: parent.width
                                            row: modelData
                                            onRevoke: id => page.model.revokeUserShare(id)
                                        }
                                    }
                                }
                            }
                        }
                    }
                }
            }

            // Shared with Me.
            AppPullRefresh {
                objectName: "with-me-refresh"
                refresh: () => page.model ? page.model.reload() : undefined
                Flickable {
                    id: withMeList
                    objectName: "with-me-list"
                    anchors.fill: parent
                    contentHeight: Math.max(withMe.implicitHeight + 32, height)
                    EmptyState {
                        objectName: "with-me-empty"
                        visible: page.withMeRows.length === 0
                        width: withMeList.width
                        height: withMeList.height
                        icon: "folder_shared"
                        title: "Nothing shared with you yet"
                    }
                    Column {
                        id: withMe
                        visible: page.withMeRows.length > 0
                        x: Math.max(16, (withMeList.width - width) / 2)
                        y: 8
                        width: Math.min(withMeList.width - 32, 720)
                        spacing: 12
                        Repeater {
                            model: page.withMeRows
                            SharedWithMeCard {
                                required property var modelData
                                width: withMe.width
                                row: modelData
                                onTapped: page.model.openSharedFolder(modelData.id)
                            }
                        }
                        StatusBanner {
                            objectName: "with-me-info"
                            width: parent.width
                            icon: "info"
                            tone: AppStatusTone.Info
                            message: "Anything shared with your account appears here, across all connected NAS devices."
                        }
                    }
                }
            }
        }
    }
}

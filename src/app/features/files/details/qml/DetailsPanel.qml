import QtQuick
import Larkspen.Theme
import Larkspen.Files.Permissions

// The side panel of the one selected entry: preview, name, actions, facts, versions
// and, for a folder, its permissions. One panel per entry: its controller belongs to
// that entry.
Rectangle {
    id: panel
    objectName: "details-panel"
    // A FileEntry.
    property var entry
    // Its DetailsController; aclController: the folder's AclEditorController (folders).
    property var controller: null
    property var aclController: null
    // The current folder's capabilities allow sharing; the user's role ("" unknown).
    property bool folderAllowsSharing: controller ? controller.folderAllowsSharing : true
    property string role: controller ? controller.role : ""
    // An HttpClientHandle of the NAS being browsed (null: the active NAS).
    property var client: null
    readonly property string mime: entry ? entry.mimeType : ""
    readonly property bool isImage: mime.startsWith("image/")
    readonly property bool isVideo: mime.startsWith("video/")
    // The close action (the files screen clears its selection). Open and Share go to
    // the controller; openRequested and shareRequested tell the screen they happened.
    signal closeRequested()
    signal openRequested()
    signal shareRequested()

    color: Theme.colors.surface
    radius: 12
    border.width: 1
    border.color: Theme.colors.outlineVariant

    Flickable {
        anchors.fill: parent
        anchors.margins: 16
        contentHeight: column.height
        clip: true
        boundsBehavior: Flickable.StopAtBounds

        Column {
            id: column
            width: parent.width
            spacing: 12

            Item {
                width: parent.width
                height: 40
                AppText {
                    anchors.verticalCenter: parent.verticalCenter
                    text: "Details"
                    textStyle: Theme.text.titleMedium
                }
                AppIconButton {
                    objectName: "details-close"
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    icon: "close"
                    tooltip: "Close"
                    onTapped: panel.closeRequested()
                }
            }

            Item {
                objectName: "details-preview"
                width: parent.width
                height: 160
                // The whole video is never fetched as a picture: its thumbnail when the
                // NAS has made one, else its icon.
                readonly property bool picture: panel.isImage || (panel.isVideo && panel.entry.thumbReady)
                AuthImage {
                    objectName: "details-image"
                    visible: parent.picture
                    anchors.fill: parent
                    path: !parent.picture ? ""
                          : panel.isImage ? FileKit.contentPath(panel.entry.id)
                          : FileKit.thumbnailPath(panel.entry.id, 400)
                    revision: panel.entry ? panel.entry.cacheRevision : ""
                    client: panel.client
                    radius: 8
                }
                FileTypeIcon {
                    objectName: "details-icon"
                    visible: !parent.picture
                    anchors.centerIn: parent
                    entry: panel.entry
                    size: 80
                    iconSize: 48
                }
            }

            AppText {
                width: parent.width
                text: panel.entry ? panel.entry.name : ""
                textStyle: Theme.text.titleMedium
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
            }

            Row {
                width: parent.width
                spacing: 8
                PrimaryButton {
                    id: open
                    objectName: "details-open"
                    width: parent.width - (share.visible ? share.width + 8 : 0)
                           - (download.visible ? download.width + 8 : 0)
                    label: "Open"
                    icon: "open_in_new"
                    onTapped: {
                        const folder = panel.entry && panel.entry.isFolder;
                        if (panel.controller)
                            panel.controller.open();
                        panel.openRequested();
                        if (folder)
                            panel.closeRequested();
                    }
                }
                AppIconButton {
                    id: share
                    objectName: "details-share"
                    visible: panel.folderAllowsSharing && panel.role.toLowerCase() !== "guest"
                    icon: "share"
                    tooltip: "Share"
                    onTapped: {
                        if (panel.controller)
                            panel.controller.share();
                        panel.shareRequested();
                    }
                }
                AppIconButton {
                    id: download
                    objectName: "details-download"
                    visible: panel.entry ? !panel.entry.isFolder : false
                    icon: "download"
                    tooltip: "Download"
                    onTapped: if (panel.controller) panel.controller.download()
                }
            }

            Repeater {
                model: panel.controller ? [
                    { "label": "Size", "value": panel.controller.sizeText },
                    { "label": "Type", "value": panel.controller.typeText },
                    { "label": "Modified", "value": panel.controller.modifiedText }
                ] : []
                Row {
                    required property var modelData
                    width: column.width
                    AppText {
                        width: 72
                        text: parent.modelData.label
                        color: Theme.colors.onSurfaceVariant
                        textStyle: Theme.text.bodySmall
                    }
                    AppText {
                        width: parent.width - 72
                        text: parent.modelData.value
                        textStyle: Theme.text.bodySmall
                        elide: Text.ElideRight
                    }
                }
            }

            SectionHeader {
                width: parent.width
                title: "Versions"
            }
            SkeletonBar {
                objectName: "details-versions-loading"
                visible: panel.controller ? panel.controller.versionsLoading : true
                width: parent.width
                height: 16
                radius: 4
            }
            AppText {
                objectName: "details-no-versions"
                visible: panel.controller && !panel.controller.versionsLoading
                         && panel.controller.versions.length === 0
                text: "No previous versions"
                textStyle: Theme.text.bodySmall
                color: Theme.colors.onSurfaceVariant
            }
            Repeater {
                model: panel.controller && !panel.controller.versionsLoading ? panel.controller.versions : []
                Item {
                    required property var modelData
                    width: column.width
                    height: 36
                    AppText {
                        anchors.verticalCenter: parent.verticalCenter
                        text: parent.modelData.line
                        textStyle: Theme.text.bodySmall
                    }
                    AppTextButton {
                        objectName: "restore-v" + parent.modelData.number
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        label: "Restore"
                        onTapped: panel.controller.restore(parent.modelData.number)
                    }
                }
            }

            SectionHeader {
                visible: !!panel.controller && panel.controller.hasShares
                width: parent.width
                title: "Shares"
            }
            SkeletonBar {
                visible: !!panel.controller && panel.controller.hasShares && panel.controller.sharesLoading
                width: parent.width
                height: 16
                radius: 4
            }
            AppText {
                objectName: "details-not-shared"
                visible: !!panel.controller && panel.controller.hasShares && !panel.controller.sharesLoading
                         && panel.controller.shares.length === 0
                text: "Not shared"
                textStyle: Theme.text.bodySmall
                color: Theme.colors.onSurfaceVariant
            }
            Repeater {
                model: panel.controller && panel.controller.hasShares && !panel.controller.sharesLoading
                       ? panel.controller.shares : []
                Row {
                    required property string modelData
                    width: column.width
                    height: 32
                    spacing: 8
                    AppIcon {
                        anchors.verticalCenter: parent.verticalCenter
                        glyph: "person"
                    }
                    AppText {
                        anchors.verticalCenter: parent.verticalCenter
                        width: parent.width - 32
                        text: parent.modelData
                        textFormat: Text.PlainText
                        textStyle: Theme.text.bodySmall
                        elide: Text.ElideRight
                    }
                }
            }

            AclEditor {
                objectName: "details-permissions"
                visible: !!panel.entry && panel.entry.isFolder && panel.aclController !== null
                         && panel.aclController.status !== "hidden"
                width: parent.width
                controller: panel.aclController
            }
        }
    }
}

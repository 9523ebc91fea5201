import QtQuick
import QtQuick.Controls
import Larkspen
import Larkspen.Theme
import Larkspen.Files.Prompts

// The screen of /backups/new/destination: a drive, then a folder on it, then where
// the files land, who else sees them, whether they fit, the options and Start. Back
// goes one step; while a drive is chosen the route refuses the pop and steps back.
Item {
    id: page
    objectName: "destination-screen"

    property var route: null
    readonly property var router: LarkspenApp.router
    // Made once the route is set (the draft is its extra).
    property var model: null
    readonly property var view: model ? model.view : ({})
    readonly property string stage: view.stage || "drive"

    onRouteChanged: if (route && !model) model = LarkspenApp.destinationScreen(route.extra, page)

    // The router asks before every pop: a chosen drive means one step back instead.
    function canPop() { return !(page.model && page.model.back()) }
    function goBack() { if (page.router) page.router.pop() }

    Shortcut {
        sequences: ["Escape"]
        enabled: page.visible
        onActivated: page.goBack()
    }

    NamePrompts { id: prompts }

    Rectangle { anchors.fill: parent; color: Theme.colors.surface }

    BackupAppBar {
        id: appBar
        width: parent.width
        title: "Back up to"
        backKey: "destination-back"
        onBack: page.goBack()
    }

    Flickable {
        id: flick
        objectName: "destination-scroll"
        anchors.top: appBar.bottom
        anchors.bottom: footer.top
        width: parent.width
        clip: true
        contentHeight: body.implicitHeight + 32
        Column {
            id: body
            x: 16
            y: 16
            width: Math.min(flick.width - 32, 720)
            spacing: 12

            // ---- drive stage
            AppLoadingIndicator {
                objectName: "destination-drives-loading"
                anchors.horizontalCenter: parent.horizontalCenter
                visible: page.stage === "drive" && page.view.drivesLoading === true
            }
            EmptyState {
                objectName: "destination-drives-error"
                width: parent.width
                visible: page.stage === "drive" && page.view.drivesFailed === true
                icon: "folder_off"
                title: "Could not load drives"
                message: "Check that your NAS is on and try again."
            }
            AppText {
                visible: page.stage === "drive" && page.view.drivesLoading === false && page.view.drivesFailed === false
                text: "Choose a drive"
                textStyle: Theme.text.titleMedium
            }
            Repeater {
                model: page.stage === "drive" ? (page.view.drives || []) : []
                AppCard {
                    required property var modelData
                    objectName: "destination-drive-" + modelData.id
                    width: body.width
                    tappable: modelData.available
                    opacity: modelData.available ? 1 : 0.6
                    onTapped: page.model.chooseDrive(modelData.id)
                    Column {
                        width: body.width - 32
                        spacing: 8
                        DriveRow {
                            width: parent.width
                            label: modelData.name
                            fraction: modelData.fraction
                            usageText: modelData.usage
                            labelColor: Theme.colors.onSurface
                            textColor: Theme.colors.onSurfaceVariant
                            trackColor: Theme.colors.outlineVariant
                        }
                        AppText {
                            objectName: "destination-drive-note-" + modelData.id
                            text: modelData.note
                            textStyle: Theme.text.bodySmall
                            color: Theme.colors.onSurfaceVariant
                        }
                    }
                }
            }

            // ---- folder stage
            AppText {
                objectName: "destination-folder-path"
                visible: page.stage === "folder"
                width: parent.width
                text: [page.view.driveName || ""].concat(page.view.pathNames || []).join(" / ")
                textStyle: Theme.text.titleMedium
                elide: Text.ElideMiddle
                maximumLineCount: 1
            }
            AppCard {
                objectName: "destination-private-area"
                visible: page.stage === "folder" && page.view.atRoot === true
                width: body.width
                tappable: true
                onTapped: page.model.usePrivateArea()
                Row {
                    spacing: 12
                    AppIcon { glyph: "lock_rounded"; anchors.verticalCenter: parent.verticalCenter }
                    AppText {
                        width: body.width - 32 - 36
                        anchors.verticalCenter: parent.verticalCenter
                        text: "Your private area on " + (page.view.driveName || "")
                        textStyle: Theme.text.bodyLarge
                        wrapMode: Text.Wrap
                    }
                }
            }
            AppLoadingIndicator {
                objectName: "destination-folders-loading"
                anchors.horizontalCenter: parent.horizontalCenter
                visible: page.stage === "folder" && page.view.foldersLoading === true
            }
            EmptyState {
                objectName: "destination-folders-error"
                width: parent.width
                visible: page.stage === "folder" && page.view.foldersFailed === true
                icon: "folder_off"
                title: "Could not load folders"
                message: "Go back and try again."
            }
            Repeater {
                model: page.stage === "folder" ? (page.view.folders || []) : []
                AppCard {
                    required property var modelData
                    objectName: "destination-folder-" + modelData.id
                    width: body.width
                    tappable: true
                    onTapped: page.model.openFolder(modelData.id)
                    Row {
                        spacing: 12
                        AppIcon { glyph: "folder_rounded"; anchors.verticalCenter: parent.verticalCenter }
                        AppText {
                            width: body.width - 32 - 36
                            anchors.verticalCenter: parent.verticalCenter
                            text: modelData.name
                            textStyle: Theme.text.bodyLarge
                            elide: Text.ElideRight
                            maximumLineCount: 1
                        }
                    }
                }
            }
            SecondaryButton {
                objectName: "destination-new-folder"
                visible: page.stage === "folder"
                width: parent.width
                icon: "create_new_folder"
                label: "New folder"
                onTapped: prompts.showNewFolderDialog(page, "New folder", name => {
                    if (page.model && name !== undefined && name !== "")
                        page.model.createFolder(name)
                })
            }

            // ---- confirm stage
            AppLoadingIndicator {
                objectName: "destination-info-loading"
                anchors.horizontalCenter: parent.horizontalCenter
                visible: page.stage === "confirm" && page.view.infoLoading === true
            }
            EmptyState {
                objectName: "destination-info-error"
                width: parent.width
                visible: page.stage === "confirm" && page.view.infoFailed === true
                icon: "folder_off"
                title: "Could not load this folder"
                message: "Go back and choose another."
            }
            Column {
                id: confirm
                objectName: "destination-confirm"
                visible: page.stage === "confirm" && page.view.hasInfo === true
                width: parent.width
                spacing: 12
                AppText {
                    objectName: "destination-path"
                    width: parent.width
                    text: page.view.path || ""
                    textStyle: Theme.text.titleMedium
                    wrapMode: Text.Wrap
                }
                StatusBanner {
                    objectName: "destination-read-only"
                    visible: page.view.canWrite === false
                    width: parent.width
                    icon: "warning_amber_rounded"
                    tone: AppStatusTone.Warning
                    message: "You can't add files here \u2014 choose another folder"
                }
                DestinationNotice {
                    objectName: "destination-notice"
                    width: parent.width
                    viewers: page.view.visibleTo || []
                }
                Row {
                    visible: page.view.shared === true
                    spacing: 4
                    AppCheckbox {
                        objectName: "destination-ack"
                        checked: page.view.acknowledged === true
                        onToggled: {
                            const value = checked
                            checked = Qt.binding(() => page.view.acknowledged === true)
                            page.model.setAcknowledged(value)
                        }
                    }
                    AppText {
                        anchors.verticalCenter: parent.verticalCenter
                        text: "I understand"
                        textStyle: Theme.text.bodyMedium
                    }
                }
                Repeater {
                    model: page.view.failedSources || []
                    StatusBanner {
                        required property var modelData
                        objectName: "destination-measure-failed-" + modelData.id
                        width: confirm.width
                        icon: "warning_amber_rounded"
                        tone: AppStatusTone.Warning
                        message: "Could not measure " + modelData.name
                        action: Component {
                            AppTextButton {
                                objectName: "destination-measure-retry"
                                label: "Try again"
                                onTapped: page.model.retryMeasure(modelData.id)
                            }
                        }
                    }
                }
                Row {
                    objectName: "destination-measuring"
                    visible: page.view.spaceLine === "measuring"
                    spacing: 8
                    CircularSpinner {
                        width: 16
                        height: 16
                        strokeWidth: 2
                        anchors.verticalCenter: parent.verticalCenter
                    }
                    AppText {
                        anchors.verticalCenter: parent.verticalCenter
                        text: "Measuring\u2026"
                        textStyle: Theme.text.bodyMedium
                    }
                }
                SpaceSummary {
                    objectName: "destination-space"
                    visible: page.view.spaceLine === "summary"
                    width: parent.width
                    neededBytes: page.view.neededBytes || 0
                    freeBytes: page.view.freeBytes || 0
                    destination: page.view.driveName || ""
                    unknownSizeCount: page.view.unknownSizeCount || 0
                }
                AppText {
                    objectName: "destination-shortfall"
                    visible: page.view.shortfall === true
                    text: "Choose another drive or fewer sources"
                    textStyle: Theme.text.bodySmall
                    color: Theme.colors.error
                }
                // The label is the switch's own: the styled switch makes room for it
                // beside the track (a label put after it stood apart).
                Switch {
                    objectName: "backup-wifi-only"
                    text: "Only on Wi-Fi"
                    checked: page.view.wifiOnly === true
                    onToggled: page.model.setWifiOnly(checked)
                }
                Switch {
                    objectName: "backup-include-videos"
                    visible: page.view.hasAlbum === true
                    text: "Include videos"
                    checked: page.view.includeVideos === true
                    onToggled: page.model.setIncludeVideos(checked)
                }
                Switch {
                    objectName: "backup-include-raw"
                    visible: page.view.hasAlbum === true
                    text: "Include RAW photos"
                    checked: page.view.includeRaw === true
                    onToggled: page.model.setIncludeRaw(checked)
                }
                PrimaryButton {
                    objectName: "destination-start"
                    width: parent.width
                    label: "Start"
                    busy: page.view.starting === true
                    enabled: page.view.canStart === true
                    onTapped: page.model.start()
                }
            }
        }
    }

    Item {
        id: footer
        anchors.bottom: parent.bottom
        width: parent.width
        height: useFolder.visible ? useFolder.implicitHeight + 32 : 0
        PrimaryButton {
            id: useFolder
            objectName: "destination-use-folder"
            visible: page.stage === "folder" && page.view.atRoot === false
            x: 16
            y: 16
            width: parent.width - 32
            label: "Back up here"
            onTapped: page.model.useFolder()
        }
    }
}

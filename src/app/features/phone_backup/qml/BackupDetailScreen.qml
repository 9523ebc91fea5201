import QtQuick
import QtQuick.Controls
import Larkspen
import Larkspen.Theme

// The screen of /backups/:id: one backup's state, what it copies and where to, which
// device runs it, its options and the actions on it.
Item {
    id: page
    objectName: "backup-detail-screen"

    property var route: null
    readonly property var router: LarkspenApp.router
    property var model: null
    readonly property var view: model ? model.view : ({})
    readonly property bool busy: page.view.busy === true

    onRouteChanged: if (route && !model) model = LarkspenApp.backupDetail(route.arguments.id || "", page)

    function askRemove() {
        const modal = Modals.showAppModal(page, removeBody, "Remove this backup?", {
            "actions": [cancelAction, removeAction]
        })
        // Dismissed (undefined) or "Cancel" (false) mean no; the page may be gone by then.
        modal.finished.connect(function (result) {
            if (result === true && page.model) page.model.remove()
        })
    }

    Component {
        id: removeBody
        Item {
            property var modal: null
            implicitWidth: 400
            implicitHeight: removeText.implicitHeight
            AppText {
                id: removeText
                objectName: "backup-remove-text"
                width: parent.width
                wrapMode: Text.WordWrap
                text: "Future copying stops. Nothing already on the NAS is deleted."
            }
        }
    }
    Component {
        id: cancelAction
        AppTextButton {
            property var modal: null
            objectName: "backup-remove-cancel"
            label: "Cancel"
            onTapped: modal.done(false)
        }
    }
    Component {
        id: removeAction
        DestructiveButton {
            property var modal: null
            objectName: "backup-remove-confirm"
            label: "Remove"
            onTapped: modal.done(true)
        }
    }

    Rectangle { anchors.fill: parent; color: Theme.colors.surface }

    BackupAppBar {
        id: appBar
        width: parent.width
        title: "Backup"
        backKey: "backup-detail-back"
        onBack: if (page.router) page.router.pop()
    }

    Item {
        anchors.top: appBar.bottom
        anchors.bottom: parent.bottom
        width: parent.width

        AppLoadingIndicator {
            objectName: "backup-detail-loading"
            anchors.centerIn: parent
            visible: page.view.loading === true
        }
        EmptyState {
            objectName: "backup-detail-error"
            anchors.centerIn: parent
            width: Math.min(parent.width, 560)
            visible: page.view.failed === true
            icon: "warning_amber_rounded"
            title: "Could not load this backup"
            message: "Check your connection and try again."
        }
        Flickable {
            id: flick
            objectName: "backup-detail-list"
            anchors.fill: parent
            visible: page.view.loading === false && page.view.failed === false
            clip: true
            contentHeight: body.implicitHeight + 32
            Column {
                id: body
                x: 16
                y: 16
                width: Math.min(flick.width - 32, 720)
                spacing: 12

                AppText {
                    objectName: "backup-headline"
                    width: parent.width
                    text: page.view.headline || ""
                    textStyle: Theme.text.headlineSmall
                    wrapMode: Text.Wrap
                }
                AppText {
                    objectName: "backup-destination-missing-advice"
                    visible: page.view.destinationMissing === true
                    width: parent.width
                    text: "Remove this backup and set it up again to choose a new folder."
                    textStyle: Theme.text.bodyMedium
                    color: Theme.colors.onSurfaceVariant
                    wrapMode: Text.Wrap
                }
                StatusBanner {
                    objectName: "backup-runs-on"
                    visible: page.view.isLocal === false
                    width: parent.width
                    icon: "phonelink"
                    tone: AppStatusTone.Neutral
                    message: page.view.runsOn || ""
                }
                Repeater {
                    model: [
                        { key: "from", label: "From" },
                        { key: "to", label: "To" },
                        { key: "phone", label: "Phone" },
                        { key: "lastBackup", label: "Last backup" }
                    ]
                    Column {
                        required property var modelData
                        width: body.width
                        AppText {
                            text: modelData.label
                            textStyle: Theme.text.labelMedium
                            color: Theme.colors.onSurfaceVariant
                        }
                        AppText {
                            objectName: "backup-fact-" + modelData.key
                            width: parent.width
                            text: page.view[modelData.key] || ""
                            textStyle: Theme.text.bodyLarge
                            wrapMode: Text.Wrap
                        }
                    }
                }
                // The switches show the options set here at once and stay usable while
                // an action runs; a refused save moves them back.
                Switch {
                    objectName: "backup-wifi-only"
                    text: "Only on Wi-Fi"
                    checked: page.view.wifiOnly === true
                    onToggled: {
                        const wanted = checked
                        checked = Qt.binding(() => page.view.wifiOnly === true)
                        page.model.setOption("wifiOnly", wanted)
                    }
                }
                Switch {
                    objectName: "backup-include-videos"
                    visible: page.view.isAlbum === true
                    text: "Include videos"
                    checked: page.view.includeVideos === true
                    onToggled: {
                        const wanted = checked
                        checked = Qt.binding(() => page.view.includeVideos === true)
                        page.model.setOption("includeVideos", wanted)
                    }
                }
                Switch {
                    objectName: "backup-include-raw"
                    visible: page.view.isAlbum === true
                    text: "Include RAW photos"
                    checked: page.view.includeRaw === true
                    onToggled: {
                        const wanted = checked
                        checked = Qt.binding(() => page.view.includeRaw === true)
                        page.model.setOption("includeRaw", wanted)
                    }
                }
                PrimaryButton {
                    objectName: "backup-run-now"
                    visible: page.view.primary === "run"
                    width: parent.width
                    label: "Back up now"
                    enabled: !page.busy
                    onTapped: page.model.runNow()
                }
                PrimaryButton {
                    objectName: "backup-adopt"
                    visible: page.view.primary === "adopt"
                    width: parent.width
                    label: "Use this phone for this backup"
                    enabled: !page.busy
                    onTapped: page.model.adopt()
                }
                SecondaryButton {
                    objectName: "backup-pause"
                    width: parent.width
                    label: page.view.paused === true ? "Resume" : "Pause"
                    enabled: !page.busy
                    onTapped: page.model.togglePaused()
                }
                Item {
                    objectName: "backup-left-out-link"
                    width: parent.width
                    height: Math.max(44, leftOutText.implicitHeight + 16)
                    Rectangle {
                        anchors.fill: parent
                        radius: 8
                        color: leftOutHover.hovered ? Theme.colors.surfaceContainerHigh : "transparent"
                    }
                    AppText {
                        id: leftOutText
                        objectName: "backup-left-out-label"
                        x: 8
                        anchors.verticalCenter: parent.verticalCenter
                        text: page.view.leftOutLabel || ""
                        textStyle: Theme.text.bodyLarge
                    }
                    AppIcon {
                        anchors.right: parent.right
                        anchors.rightMargin: 8
                        anchors.verticalCenter: parent.verticalCenter
                        glyph: "chevron_right"
                        color: Theme.colors.onSurfaceVariant
                    }
                    HoverHandler { id: leftOutHover; cursorShape: Qt.PointingHandCursor }
                    TapHandler { onTapped: if (page.model) page.model.openLeftOut() }
                }
                DestructiveButton {
                    objectName: "backup-remove"
                    width: parent.width
                    label: "Remove"
                    enabled: !page.busy
                    onTapped: page.askRemove()
                }
            }
        }
    }
}

import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Basic as B
import Larkspen
import Larkspen.Theme

// "/settings/admin/backup": the NAS's own backups. The controller lives for the run;
// the cards are made anew after every load (a Loader that is inactive while the
// state loads), so what was typed before a load is dropped then.
Item {
    id: page
    objectName: "backup-screen"

    property var route: null
    readonly property var router: LarkspenApp.router
    readonly property var controller: LarkspenApp.backupAdmin
    readonly property var bstate: controller ? controller.state : null
    readonly property var settings: LarkspenApp.settings
    readonly property var sstate: settings ? settings.state : null
    readonly property bool loading: !bstate || bstate.isLoading
    readonly property var model: LarkspenApp.backupScreen(page)

    Component.onCompleted: if (page.controller) page.controller.screenOpened()

    function openRestore() {
        Modals.showAppModal(page, restoreBody, "Restore from Backup", {})
    }

    Component {
        id: restoreBody
        RestoreDialogBody {}
    }

    Rectangle {
        anchors.fill: parent
        gradient: Gradient {
            GradientStop { position: 0; color: Theme.tokens.canvas }
            GradientStop { position: 1; color: Theme.colors.surface }
        }
    }

    Rectangle {
        id: appBar
        width: parent.width
        height: 64
        color: Theme.colors.surface
        z: 1
        AppIconButton {
            objectName: "backup-back"
            x: 16
            anchors.verticalCenter: parent.verticalCenter
            icon: "arrow_back"
            tooltip: "Back"
            onTapped: if (page.router) page.router.pop()
        }
        AppText {
            x: 72
            anchors.verticalCenter: parent.verticalCenter
            text: "Backup & Restore"
            textStyle: Theme.text.titleLarge
        }
    }

    Skeleton {
        objectName: "backup-loading"
        visible: page.loading
        anchors.centerIn: parent
        width: Math.min(parent.width - 48, 480)
        height: 160
        shape: "tile"
        count: 1
    }

    B.ScrollView {
        id: scroller
        objectName: "backup-list"
        visible: !page.loading
        anchors.fill: parent
        anchors.topMargin: appBar.height
        contentWidth: availableWidth

        Item {
            width: scroller.availableWidth
            implicitHeight: cards.implicitHeight + 48
            Loader {
                id: cards
                width: Math.min(parent.width - 48, 720)
                x: Math.max(24, (parent.width - width) / 2)
                y: 24
                active: !page.loading
                sourceComponent: BackupCards {}
            }
        }
    }

    component CardTitle: Row {
        property string title
        property Component trailing: null
        width: parent ? parent.width : 0
        spacing: 8
        AppText {
            text: parent.title
            textStyle: Theme.text.titleMedium
            anchors.verticalCenter: parent.verticalCenter
        }
        Loader {
            sourceComponent: parent.trailing
            anchors.verticalCenter: parent.verticalCenter
        }
    }

    component BackupCards: Column {
        id: column
        spacing: 16
        readonly property var config: page.bstate ? page.bstate.config : ({})
        readonly property var runs: page.bstate ? page.bstate.runs : []
        readonly property var staged: page.bstate ? page.bstate.stagedRestore : ({})
        readonly property bool mayEdit: page.model ? page.model.mayEdit : false
        readonly property var usbTask: page.model ? page.model.usbTask : null

        // The staged restore.
        StatusBanner {
            objectName: "backup-staged-banner"
            visible: !!column.staged.staged
            width: parent.width
            tone: AppStatusTone.Danger
            icon: "restore"
            message: "A restore to generation " + (column.staged.generation || "")
                     + " is staged and will run on this device's next reboot, replacing its file index."
                     + " Cancel it here if that was not intended."
            action: Component {
                Item {
                    implicitWidth: page.model && page.model.cancelling ? 24 : cancelButton.implicitWidth
                    implicitHeight: Math.max(24, cancelButton.implicitHeight)
                    AppLoadingIndicator {
                        objectName: "backup-staged-cancelling"
                        visible: page.model && page.model.cancelling
                        size: 20
                        anchors.centerIn: parent
                    }
                    DestructiveButton {
                        id: cancelButton
                        objectName: "backup-staged-cancel"
                        visible: !(page.model && page.model.cancelling)
                        label: "Cancel"
                        onTapped: if (page.model) page.model.cancelStagedRestore()
                    }
                }
            }
        }

        PassphraseCard { width: parent.width; config: column.config; mayEdit: column.mayEdit }
        LocalPathCard { width: parent.width; usbTask: column.usbTask }
        BackupPathsCard { width: parent.width; mayEdit: column.mayEdit }
        S3ConfigCard { width: parent.width; config: column.config }
        RunNowCard { width: parent.width; usbTask: column.usbTask }
        HistoryCard { width: parent.width; runs: column.runs; config: column.config }
        RestoreCard { width: parent.width; runs: column.runs }
    }

    component PassphraseCard: AppCard {
        id: card
        objectName: "backup-passphrase-card"
        property var config: ({})
        property bool mayEdit: false
        readonly property bool isSet: !!config.passphraseSet
        property bool editing: false
        property string problem: ""
        readonly property bool busy: page.model ? page.model.passphraseBusy : false
        readonly property bool formShown: mayEdit && (!isSet || editing)

        onIsSetChanged: if (isSet) editing = false

        Connections {
            target: page.model
            function onPassphraseSaved(saved) {
                if (!saved) return
                first.text = ""
                second.text = ""
            }
        }
        function submit() {
            if (card.busy) return
            card.problem = page.model ? page.model.submitPassphrase(first.text, second.text) : ""
        }

        Column {
            width: card.width - 2 * card.inset
            spacing: 12
            CardTitle { title: "Backup Passphrase" }
            AppText {
                visible: !card.isSet
                text: "Set a backup passphrase"
                textStyle: Theme.text.titleSmall
            }
            StatusBanner {
                objectName: "backup-passphrase-unset"
                visible: !card.isSet
                width: parent.width
                tone: AppStatusTone.Warning
                icon: "warning"
                message: "Backups are paused until you set one. Larkspen cannot recover this passphrase — write it down somewhere safe."
            }
            StatusBanner {
                objectName: "backup-passphrase-set"
                visible: card.isSet
                width: parent.width
                tone: AppStatusTone.Success
                icon: "lock"
                message: "Encrypted — passphrase set on " + (card.config.passphraseSetOn || "")
                action: Component {
                    AppTextButton {
                        objectName: "backup-passphrase-change"
                        visible: card.mayEdit && !card.editing
                        label: "Change passphrase"
                        onTapped: card.editing = true
                    }
                }
            }
            Column {
                objectName: "backup-passphrase-form"
                visible: card.formShown
                width: parent.width
                spacing: 12
                StatusBanner {
                    visible: card.isSet
                    width: parent.width
                    tone: AppStatusTone.Warning
                    icon: "warning"
                    message: "Larkspen cannot recover this passphrase — write it down somewhere safe."
                }
                AppTextField {
                    id: first
                    objectName: "backup-passphrase-new"
                    width: parent.width
                    label: "New passphrase"
                    obscure: true
                }
                AppTextField {
                    id: second
                    objectName: "backup-passphrase-confirm"
                    width: parent.width
                    label: "Confirm passphrase"
                    obscure: true
                    onSubmitted: card.submit()
                }
                StatusBanner {
                    objectName: "backup-passphrase-problem"
                    visible: card.problem !== ""
                    width: parent.width
                    tone: AppStatusTone.Danger
                    icon: "error"
                    message: card.problem
                }
                Row {
                    anchors.right: parent.right
                    spacing: 8
                    AppTextButton {
                        objectName: "backup-passphrase-cancel"
                        visible: card.isSet
                        enabled: !card.busy
                        label: "Cancel"
                        onTapped: {
                            card.editing = false
                            card.problem = ""
                            first.text = ""
                            second.text = ""
                        }
                    }
                    PrimaryButton {
                        objectName: "backup-passphrase-save"
                        label: "Save passphrase"
                        busy: card.busy
                        enabled: !card.busy
                        onTapped: card.submit()
                    }
                }
            }
        }
    }

    component LocalPathCard: AppCard {
        id: card
        objectName: "backup-local-card"
        property var usbTask: null
        readonly property bool saving: page.model ? page.model.localSaving : false
        property bool filled: false

        function takeTask() {
            if (card.filled || !card.usbTask) return
            card.filled = true
            pathField.text = card.usbTask.targetPath || ""
        }
        onUsbTaskChanged: takeTask()
        Component.onCompleted: takeTask()

        Column {
            width: card.width - 2 * card.inset
            spacing: 12
            CardTitle { title: "Local Backup Target" }
            EmptyState {
                objectName: "backup-local-empty"
                visible: !card.usbTask
                width: parent.width
                icon: "usb"
                title: "No USB backup task yet"
                message: "Create a \"USB backup\" scheduled task in Admin Panel > Tasks to back up to a local drive."
            }
            AppTextField {
                id: pathField
                objectName: "backup-local-path"
                visible: !!card.usbTask
                enabled: !card.saving
                width: parent.width
                label: "Backup target path"
                hint: "/mnt/usb-backup"
                onSubmitted: if (page.model && !card.saving) page.model.saveLocalTarget(pathField.text)
            }
            Row {
                visible: !!card.usbTask
                anchors.right: parent.right
                PrimaryButton {
                    objectName: "backup-local-save"
                    label: "Save"
                    enabled: !card.saving
                    busy: card.saving
                    onTapped: if (page.model) page.model.saveLocalTarget(pathField.text)
                }
            }
        }
    }

    component BackupPathsCard: AppCard {
        id: card
        objectName: "backup-paths-card"
        property bool mayEdit: false
        readonly property var sections: page.model ? page.model.driveSections : []
        readonly property string savingDrive: page.model ? page.model.savingDrive : ""
        readonly property var errors: page.model ? page.model.driveErrors : ({})
        // Drive id -> the text typed in its add field.
        property var typed: ({})

        function save(driveId, list) {
            if (page.model && card.savingDrive === "") page.model.saveDrivePaths(driveId, list)
        }
        Connections {
            target: page.model
            function onPathsSaved(driveId, saved) {
                if (!saved) return
                const next = Object.assign({}, card.typed)
                next[driveId] = ""
                card.typed = next
            }
        }

        Column {
            width: card.width - 2 * card.inset
            spacing: 12
            CardTitle { title: "What to back up" }
            EmptyState {
                objectName: "backup-paths-empty"
                visible: card.sections.length === 0
                width: parent.width
                icon: "storage"
                title: "No drives yet"
                message: "Folders can be chosen once a drive is available."
            }
            Repeater {
                model: card.sections.length
                delegate: Column {
                    id: section
                    objectName: "backup-drive-" + row.driveId
                    readonly property var row: card.sections[index] || ({})
                    readonly property bool busyDrive: card.savingDrive !== ""
                    width: parent.width
                    spacing: 8
                    Row {
                        spacing: 8
                        AppText {
                            text: section.row.name || ""
                            textStyle: Theme.text.titleSmall
                            anchors.verticalCenter: parent.verticalCenter
                        }
                        StatusChip {
                            objectName: "backup-drive-default-" + section.row.driveId
                            visible: !!section.row.onDefaults
                            label: "Default"
                            tone: AppStatusTone.Info
                            anchors.verticalCenter: parent.verticalCenter
                        }
                        AppTextButton {
                            objectName: "backup-drive-use-defaults-" + section.row.driveId
                            visible: !section.row.onDefaults && card.mayEdit
                            enabled: !section.busyDrive
                            label: "Use defaults"
                            onTapped: card.save(section.row.driveId, [])
                        }
                    }
                    AppText {
                        visible: (section.row.effective || []).length === 0
                        text: "Whole drive"
                        color: Theme.colors.onSurfaceVariant
                    }
                    Repeater {
                        model: (section.row.effective || []).length
                        delegate: Row {
                            readonly property string folder: section.row.effective[index]
                            width: section.width
                            spacing: 8
                            AppText {
                                objectName: "backup-folder"
                                width: parent.width - (removeButton.visible ? removeButton.width + 8 : 0)
                                text: parent.folder
                                elide: Text.ElideMiddle
                                anchors.verticalCenter: parent.verticalCenter
                            }
                            AppIconButton {
                                id: removeButton
                                objectName: "backup-folder-remove-" + section.row.driveId + "-" + index
                                visible: card.mayEdit
                                enabled: !section.busyDrive
                                icon: "close"
                                tooltip: "Remove"
                                onTapped: {
                                    const list = section.row.effective.slice()
                                    list.splice(index, 1)
                                    card.save(section.row.driveId, list)
                                }
                            }
                        }
                    }
                    Row {
                        visible: card.mayEdit
                        width: parent.width
                        spacing: 8
                        function add() {
                            const text = addField.text.trim()
                            if (text === "" || section.busyDrive) return
                            const list = (section.row.effective || []).slice()
                            list.push(text)
                            card.save(section.row.driveId, list)
                        }
                        AppTextField {
                            id: addField
                            objectName: "backup-folder-add-field-" + section.row.driveId
                            width: parent.width - addButton.width - 8
                            label: "Add a folder"
                            hint: "/Users/you/Projects"
                            text: card.typed[section.row.driveId] || ""
                            onSubmitted: parent.add()
                        }
                        SecondaryButton {
                            id: addButton
                            objectName: "backup-folder-add-" + section.row.driveId
                            enabled: !section.busyDrive
                            label: "Add"
                            anchors.verticalCenter: addField.verticalCenter
                            onTapped: parent.add()
                        }
                    }
                    StatusBanner {
                        objectName: "backup-drive-error-" + section.row.driveId
                        visible: !!card.errors[section.row.driveId]
                        width: parent.width
                        tone: AppStatusTone.Danger
                        icon: "error"
                        message: card.errors[section.row.driveId] || ""
                    }
                    Rectangle {
                        visible: index < card.sections.length - 1
                        width: parent.width
                        height: 1
                        color: Theme.colors.outlineVariant
                    }
                }
            }
            AppText {
                visible: card.sections.length > 0
                width: parent.width
                wrapMode: Text.Wrap
                text: "Removing a folder here only affects the next backup -- earlier backups keep it until it is cleaned up automatically."
                color: Theme.colors.onSurfaceVariant
                textStyle: Theme.text.bodySmall
            }
        }
    }

    component S3ConfigCard: AppCard {
        id: card
        objectName: "backup-s3-card"
        property var config: ({})
        readonly property bool configured: !!config.configured
        readonly property bool saving: page.model ? page.model.s3Saving : false
        property bool useSsl: false

        Component.onCompleted: {
            endpoint.text = card.config.endpoint || ""
            bucket.text = card.config.bucket || ""
            region.text = card.config.region || ""
            card.useSsl = !!card.config.useSsl
        }
        Connections {
            target: page.model
            function onS3Saved(saved) {
                if (!saved) return
                accessKey.text = ""
                secretKey.text = ""
            }
        }
        function save() {
            if (!page.model || card.saving) return
            page.model.saveS3(accessKey.text, bucket.text, endpoint.text, region.text, secretKey.text, card.useSsl)
        }
        function askRemove() {
            Modals.showAppModal(page, removeS3Body, "Remove cloud backup target?", {})
        }

        Column {
            width: card.width - 2 * card.inset
            spacing: 12
            CardTitle {
                title: "Cloud (S3) Backup Target"
                trailing: Component {
                    StatusChip {
                        objectName: "backup-s3-chip"
                        label: card.configured ? "Configured" : "Not configured"
                        tone: card.configured ? AppStatusTone.Success : AppStatusTone.Neutral
                    }
                }
            }
            AppTextField { id: endpoint; objectName: "backup-s3-endpoint"; width: parent.width; label: "Endpoint"; hint: "s3.eu-central-1.amazonaws.com" }
            AppTextField { id: bucket; objectName: "backup-s3-bucket"; width: parent.width; label: "Bucket" }
            AppTextField { id: region; objectName: "backup-s3-region"; width: parent.width; label: "Region" }
            Row {
                spacing: 12
                StateSwitch {
                    objectName: "backup-s3-ssl"
                    on: card.useSsl
                    onToggleRequested: (wanted) => card.useSsl = wanted
                    anchors.verticalCenter: parent.verticalCenter
                }
                AppText { text: "Use SSL"; anchors.verticalCenter: parent.verticalCenter }
            }
            AppTextField {
                id: accessKey
                objectName: "backup-s3-access-key"
                width: parent.width
                label: "Access key"
                obscure: true
                hint: card.configured ? "Leave blank to keep the current key" : ""
            }
            AppTextField {
                id: secretKey
                objectName: "backup-s3-secret-key"
                width: parent.width
                label: "Secret key"
                obscure: true
                hint: card.configured ? "Leave blank to keep the current key" : ""
                onSubmitted: card.save()
            }
            Row {
                anchors.right: parent.right
                spacing: 8
                AppTextButton {
                    objectName: "backup-s3-remove"
                    visible: card.configured
                    enabled: !card.saving
                    label: "Remove configuration"
                    onTapped: card.askRemove()
                }
                PrimaryButton {
                    objectName: "backup-s3-save"
                    label: "Save"
                    enabled: !card.saving
                    busy: card.saving
                    onTapped: card.save()
                }
            }
        }
    }

    Component {
        id: removeS3Body
        Column {
            id: body
            objectName: "backup-s3-remove-dialog"
            property var modal: null
            width: 400
            spacing: 24
            AppText {
                width: parent.width
                wrapMode: Text.Wrap
                text: "Scheduled cloud backups will stop until a new target is saved. Backups already stored in the bucket are not touched."
            }
            Row {
                anchors.right: parent.right
                spacing: 8
                AppTextButton {
                    objectName: "backup-s3-remove-cancel"
                    label: "Cancel"
                    onTapped: if (body.modal) body.modal.done(undefined)
                }
                DestructiveButton {
                    objectName: "backup-s3-remove-confirm"
                    label: "Remove"
                    onTapped: {
                        const model = page.model
                        if (body.modal) body.modal.done(true)
                        if (model) model.clearS3()
                    }
                }
            }
        }
    }

    component RunNowCard: AppCard {
        id: card
        objectName: "backup-run-card"
        property var usbTask: null
        readonly property bool running: !!usbTask && !!usbTask.running
        Column {
            width: card.width - 2 * card.inset
            spacing: 12
            CardTitle { title: "Run Backup Now" }
            Item {
                width: parent.width
                height: Math.max(runText.implicitHeight, runButton.implicitHeight)
                AppText {
                    id: runText
                    objectName: "backup-run-text"
                    width: parent.width - runButton.width - 16
                    wrapMode: Text.Wrap
                    anchors.verticalCenter: parent.verticalCenter
                    // The task's last run time is in the usbTask binding it follows.
                    text: page.model && (card.usbTask || !card.usbTask) ? page.model.runNowText() : ""
                }
                AppLoadingIndicator {
                    objectName: "backup-run-spinner"
                    visible: card.running
                    size: 24
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                }
                PrimaryButton {
                    id: runButton
                    objectName: "backup-run-now"
                    visible: !card.running
                    enabled: !!card.usbTask
                    label: "Run Now"
                    icon: "play_arrow"
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    onTapped: if (page.model) page.model.runNow()
                }
            }
        }
    }

    component HistoryCard: AppCard {
        id: card
        objectName: "backup-history-card"
        property var runs: []
        property var config: ({})
        Column {
            width: card.width - 2 * card.inset
            spacing: 12
            CardTitle { title: "Backup History" }
            EmptyState {
                objectName: "backup-history-empty"
                visible: card.runs.length === 0
                width: parent.width
                icon: "history"
                title: "No backups yet"
                message: "Run a backup to see its history here."
            }
            Repeater {
                model: card.runs.length
                delegate: Column {
                    id: tile
                    objectName: "backup-run-" + index
                    readonly property var run: card.runs[index] || ({})
                    readonly property var last: card.runs[card.runs.length - 1] || ({})
                    width: parent.width
                    spacing: 6
                    Item {
                        width: parent.width
                        height: Math.max(details.implicitHeight, chip.implicitHeight)
                        Column {
                            id: details
                            width: parent.width - chip.width - 12
                            spacing: 4
                            AppText {
                                text: tile.run.generation || ""
                                weight: Font.DemiBold
                                width: parent.width
                                elide: Text.ElideRight
                            }
                            AppText {
                                width: parent.width
                                wrapMode: Text.Wrap
                                color: Theme.colors.onSurfaceVariant
                                text: (tile.run.kind === "incremental" ? "Incremental" : "Full") + " · "
                                      + (tile.run.target || "") + " · " + (tile.run.filesCopied || 0) + " files"
                                      + ((tile.run.filesSkipped || 0) > 0 ? " · " + tile.run.filesSkipped + " skipped" : "")
                            }
                            AppText {
                                visible: !!tile.run.error
                                width: parent.width
                                wrapMode: Text.Wrap
                                color: Theme.colors.error
                                text: tile.run.error || ""
                            }
                        }
                        StatusChip {
                            id: chip
                            label: tile.run.status || ""
                            tone: tile.run.status === "ok" ? AppStatusTone.Success
                                : tile.run.status === "partial" ? AppStatusTone.Warning
                                : tile.run.status === "failed" ? AppStatusTone.Danger : AppStatusTone.Info
                            anchors.right: parent.right
                            anchors.top: parent.top
                        }
                    }
                    StatusBanner {
                        objectName: "backup-run-disk-access"
                        visible: tile.run.status === "partial" && !!card.config.needsFullDiskAccess
                        width: parent.width
                        tone: AppStatusTone.Warning
                        icon: "warning"
                        message: "Some folders were skipped because macOS has not let Larkspen read them yet. Open System Settings › Privacy & Security › Full Disk Access, switch on Larkspen, then run the backup again."
                    }
                    Rectangle {
                        visible: tile.run.id !== tile.last.id
                        width: parent.width
                        height: 1
                        color: Theme.colors.outlineVariant
                    }
                }
            }
        }
    }

    component RestoreCard: AppCard {
        id: card
        objectName: "backup-restore-card"
        property var runs: []
        readonly property bool anyOk: {
            for (let i = 0; i < runs.length; ++i)
                if (runs[i].status === "ok") return true
            return false
        }
        Column {
            width: card.width - 2 * card.inset
            spacing: 12
            CardTitle { title: "Restore" }
            AppText {
                width: parent.width
                wrapMode: Text.Wrap
                text: "Restoring replaces this device's file index with a chosen backup generation. Files already on its drives are kept -- the confirmation step explains exactly what that means before anything runs."
            }
            Row {
                anchors.right: parent.right
                SecondaryButton {
                    objectName: "backup-restore-open"
                    label: "Restore from Backup"
                    enabled: card.anyOk
                    onTapped: page.openRestore()
                }
            }
        }
    }
}

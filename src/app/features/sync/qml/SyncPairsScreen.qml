import QtQuick
import QtQuick.Layouts
import Larkspen
import Larkspen.Theme

// This computer's sync pairs, the NAS folders ready to pair, and the bandwidth limits.
// The controller outlives the page: a visit shows its last state, and only an
// operation or the return from the picker loads again.
Item {
    id: page
    objectName: "sync-pairs-screen"

    property var route: null
    readonly property var pairs: LarkspenApp.syncPairs()
    readonly property string status: pairs ? pairs.status : "loading"
    readonly property var pairRows: pairs ? pairs.pairs : []
    readonly property var unpairedRows: pairs ? pairs.unpaired : []
    readonly property var router: LarkspenApp.router || null
    // The picker was pushed from here: its pop reloads.
    property bool pickerOpen: false
    property string removingId: ""

    function leave() {
        if (page.router)
            page.router.pop();
    }
    function openPicker() {
        if (!page.router)
            return;
        page.pickerOpen = true;
        page.router.push("/settings/sync/choose");
    }
    function openConflicts(row) {
        if (!page.router || !row.hasFolder)
            return;
        page.router.push("/settings/sync/conflicts/" + encodeURIComponent(row.syncFolderId) + "/"
                         + encodeURIComponent(row.folderFileId));
    }
    function askRemove(pairId) {
        page.removingId = pairId;
        Modals.showAppModal(page, removeBody, "Remove this pair", { actions: [cancelAction, removeAction] });
    }
    function chip(row) {
        if (row.terminal)
            return { label: "Access denied", tone: AppStatusTone.Danger };
        switch (row.state) {
        case "syncing": return { label: "Syncing", tone: AppStatusTone.Info };
        case "paused": return { label: "Paused", tone: AppStatusTone.Warning };
        case "conflict": return { label: "Conflict", tone: AppStatusTone.Danger };
        case "error": return { label: "Error", tone: AppStatusTone.Danger };
        }
        return { label: "Idle", tone: AppStatusTone.Neutral };
    }
    function conflictText(count) {
        return count === 1 ? "1 conflict to review" : count + " conflicts to review";
    }

    Connections {
        target: page.router
        function onStacksChanged() {
            if (!page.pickerOpen || !page.route || !page.router)
                return;
            const root = page.router.rootStack;
            if (root.length > 0 && root[root.length - 1].key === page.route.key) {
                page.pickerOpen = false;
                if (page.pairs)
                    page.pairs.reload();
            }
        }
    }

    Component {
        id: removeBody
        AppText {
            objectName: "sync-pair-remove-text"
            text: "This stops syncing this folder. Files already on both sides stay where they are."
            textStyle: Theme.text.bodyMedium
            wrapMode: Text.Wrap
        }
    }
    Component {
        id: cancelAction
        AppTextButton {
            property var modal: null
            objectName: "sync-pair-remove-cancel"
            label: "Cancel"
            onTapped: if (modal) modal.done(undefined)
        }
    }
    Component {
        id: removeAction
        DestructiveButton {
            property var modal: null
            objectName: "sync-pair-remove-confirm"
            label: "Remove"
            onTapped: {
                const id = page.removingId;
                if (modal)
                    modal.done(true);
                if (page.pairs && id !== "")
                    page.pairs.startRemove(id);
            }
        }
    }

    Rectangle {
        anchors.fill: parent
        color: Theme.colors.surface
    }

    Rectangle {
        id: appBar
        objectName: "sync-pairs-app-bar"
        width: parent.width
        height: 64
        color: Theme.colors.surface
        z: 1
        AppIconButton {
            objectName: "sync-pairs-back"
            x: 16
            anchors.verticalCenter: parent.verticalCenter
            icon: "arrow_back"
            tooltip: "Back"
            onTapped: page.leave()
        }
        AppText {
            objectName: "sync-pairs-title"
            x: 72
            anchors.verticalCenter: parent.verticalCenter
            text: "Sync Pairs"
            textStyle: Theme.text.titleLarge
        }
        AppIconButton {
            objectName: "sync-pairs-enroll"
            anchors.right: parent.right
            anchors.rightMargin: 16
            anchors.verticalCenter: parent.verticalCenter
            icon: "add"
            tooltip: "Enroll a NAS folder"
            onTapped: page.openPicker()
        }
        Rectangle {
            anchors.bottom: parent.bottom
            width: parent.width
            height: 1
            color: Theme.colors.outlineVariant
        }
    }

    Item {
        anchors.top: appBar.bottom
        anchors.bottom: parent.bottom
        width: parent.width

        AppLoadingIndicator {
            objectName: "sync-pairs-loading"
            anchors.centerIn: parent
            visible: page.status === "loading"
        }

        EmptyState {
            objectName: "sync-pairs-error"
            visible: page.status === "error"
            anchors.centerIn: parent
            width: Math.min(parent.width - 32, 480)
            icon: "error_outline"
            title: "Could not load sync pairs"
            message: page.pairs ? page.pairs.errorMessage : ""
        }

        Flickable {
            id: scroller
            objectName: "sync-pairs-list"
            visible: page.status === "data"
            anchors.fill: parent
            anchors.margins: 16
            contentHeight: body.implicitHeight
            clip: true
            boundsBehavior: Flickable.StopAtBounds

            Column {
                id: body
                width: scroller.width
                spacing: 12

                EmptyState {
                    objectName: "sync-pairs-none"
                    visible: page.pairRows.length === 0 && page.unpairedRows.length === 0
                    width: parent.width
                    icon: "sync"
                    title: "No folders enrolled yet"
                    message: "Enroll a NAS folder to start pairing it with a local one."
                }

                AppText {
                    objectName: "sync-pairs-ready-header"
                    visible: page.unpairedRows.length > 0
                    text: "Ready to pair"
                    textStyle: Theme.text.titleMedium
                }
                Repeater {
                    model: page.unpairedRows.length
                    delegate: AppCard {
                        id: unpairedCard
                        required property int index
                        readonly property var row: page.unpairedRows[index] || ({})
                        objectName: "sync-unpaired-card-" + (row.id || "")
                        width: body.width
                        height: unpairedLine.implicitHeight + 2 * inset
                        RowLayout {
                            id: unpairedLine
                            width: unpairedCard.width - 2 * unpairedCard.inset
                            spacing: 12
                            AppIcon {
                                glyph: "folder"
                                visible: true
                            }
                            AppText {
                                objectName: "sync-unpaired-name-" + (unpairedCard.row.id || "")
                                Layout.fillWidth: true
                                text: unpairedCard.row.displayName || ""
                                textFormat: Text.PlainText
                                textStyle: Theme.text.titleSmall
                                elide: Text.ElideRight
                            }
                            SecondaryButton {
                                objectName: "sync-unpaired-pair-" + (unpairedCard.row.id || "")
                                label: "Pair with local folder"
                                onTapped: if (page.pairs) page.pairs.pairFolder(unpairedCard.row.id)
                            }
                        }
                    }
                }

                AppText {
                    objectName: "sync-pairs-paired-header"
                    visible: page.pairRows.length > 0 || page.unpairedRows.length > 0
                    text: "Paired folders"
                    textStyle: Theme.text.titleMedium
                }
                EmptyState {
                    objectName: "sync-pairs-no-pairs"
                    visible: page.pairRows.length === 0 && page.unpairedRows.length > 0
                    width: parent.width
                    icon: "link_off"
                    title: "No pairs yet"
                    message: "Pick a local folder for one of the folders above."
                }
                Repeater {
                    model: page.pairRows.length
                    delegate: AppCard {
                        id: pairCard
                        required property int index
                        readonly property var row: page.pairRows[index] || ({})
                        readonly property var chipInfo: page.chip(row)
                        objectName: "sync-pair-card-" + (row.id || "")
                        width: body.width
                        height: pairColumn.implicitHeight + 2 * inset
                        Column {
                            id: pairColumn
                            width: pairCard.width - 2 * pairCard.inset
                            spacing: 8
                            RowLayout {
                                width: parent.width
                                spacing: 12
                                Column {
                                    Layout.fillWidth: true
                                    spacing: 2
                                    AppText {
                                        objectName: "sync-pair-name-" + (pairCard.row.id || "")
                                        width: parent.width
                                        text: pairCard.row.displayName || ""
                                        textFormat: Text.PlainText
                                        textStyle: Theme.text.titleSmall
                                        elide: Text.ElideRight
                                    }
                                    AppText {
                                        objectName: "sync-pair-root-" + (pairCard.row.id || "")
                                        width: parent.width
                                        text: pairCard.row.localRoot || ""
                                        textFormat: Text.PlainText
                                        textStyle: Theme.text.bodySmall
                                        color: Theme.colors.onSurfaceVariant
                                        elide: Text.ElideMiddle
                                        maximumLineCount: 1
                                    }
                                }
                                StatusChip {
                                    objectName: "sync-pair-chip-" + (pairCard.row.id || "")
                                    label: pairCard.chipInfo.label
                                    tone: pairCard.chipInfo.tone
                                }
                            }
                            AppCard {
                                objectName: "sync-pair-conflicts-" + (pairCard.row.id || "")
                                visible: (pairCard.row.conflictCount || 0) > 0
                                width: parent.width
                                height: visible ? conflictLine.implicitHeight + 2 * inset : 0
                                inset: 8
                                tappable: !!pairCard.row.hasFolder
                                onTapped: page.openConflicts(pairCard.row)
                                RowLayout {
                                    id: conflictLine
                                    width: parent.width
                                    spacing: 8
                                    AppBadge {
                                        objectName: "sync-pair-conflict-badge-" + (pairCard.row.id || "")
                                        count: pairCard.row.conflictCount || 0
                                    }
                                    AppText {
                                        objectName: "sync-pair-conflict-text-" + (pairCard.row.id || "")
                                        Layout.fillWidth: true
                                        text: page.conflictText(pairCard.row.conflictCount || 0)
                                        textStyle: Theme.text.bodyMedium
                                    }
                                    AppIcon {
                                        glyph: "chevron_right"
                                        visible: !!pairCard.row.hasFolder
                                    }
                                }
                            }
                            StatusBanner {
                                objectName: "sync-pair-error-" + (pairCard.row.id || "")
                                visible: !!pairCard.row.error
                                width: parent.width
                                icon: "error_outline"
                                tone: AppStatusTone.Danger
                                message: pairCard.row.error || ""
                            }
                            StatusBanner {
                                objectName: "sync-pair-note-" + (pairCard.row.id || "")
                                visible: !!pairCard.row.note
                                width: parent.width
                                icon: "info"
                                tone: AppStatusTone.Info
                                message: pairCard.row.note || ""
                            }
                            Row {
                                anchors.right: parent.right
                                spacing: 8
                                PrimaryButton {
                                    objectName: "sync-pair-retry-" + (pairCard.row.id || "")
                                    visible: !!pairCard.row.terminal
                                    label: "Retry"
                                    onTapped: if (page.pairs) page.pairs.startRetry(pairCard.row.id)
                                }
                                PrimaryButton {
                                    objectName: "sync-pair-resume-" + (pairCard.row.id || "")
                                    visible: !pairCard.row.terminal && pairCard.row.state === "paused"
                                    label: "Resume"
                                    onTapped: if (page.pairs) page.pairs.startResume(pairCard.row.id)
                                }
                                SecondaryButton {
                                    objectName: "sync-pair-pause-" + (pairCard.row.id || "")
                                    visible: !pairCard.row.terminal && pairCard.row.state !== "paused"
                                    label: "Pause"
                                    onTapped: if (page.pairs) page.pairs.startPause(pairCard.row.id)
                                }
                                DestructiveButton {
                                    objectName: "sync-pair-remove-" + (pairCard.row.id || "")
                                    label: "Remove"
                                    onTapped: page.askRemove(pairCard.row.id)
                                }
                            }
                        }
                    }
                }

                // The bandwidth card: filled once from the store, never overwritten by
                // a later reload.
                AppCard {
                    id: throttleCard
                    objectName: "sync-throttle-card"
                    width: parent.width
                    height: throttleColumn.implicitHeight + 2 * inset
                    property bool filled: false
                    function fill() {
                        if (throttleCard.filled || !page.pairs || page.status !== "data")
                            return;
                        throttleCard.filled = true;
                        // Only 0 (unlimited) shows empty; a stored "-3" shows as it was saved.
                        uploadField.text = page.pairs.uploadKBps !== 0 ? String(page.pairs.uploadKBps) : "";
                        downloadField.text = page.pairs.downloadKBps !== 0 ? String(page.pairs.downloadKBps) : "";
                    }
                    function save() {
                        if (page.pairs)
                            page.pairs.saveLimits(uploadField.text, downloadField.text);
                    }
                    Component.onCompleted: fill()
                    Connections {
                        target: page
                        function onStatusChanged() { throttleCard.fill() }
                    }
                    Column {
                        id: throttleColumn
                        width: throttleCard.width - 2 * throttleCard.inset
                        spacing: 12
                        RowLayout {
                            width: parent.width
                            spacing: 12
                            AppIcon { glyph: "speed" }
                            AppText {
                                objectName: "sync-throttle-title"
                                Layout.fillWidth: true
                                text: "Bandwidth Limit"
                                textStyle: Theme.text.titleSmall
                            }
                        }
                        AppText {
                            width: parent.width
                            text: "One shared limit for the whole desktop client. Leave blank for unlimited."
                            textStyle: Theme.text.bodySmall
                            color: Theme.colors.onSurfaceVariant
                            wrapMode: Text.Wrap
                        }
                        RowLayout {
                            width: parent.width
                            spacing: 12
                            AppTextField {
                                id: uploadField
                                objectName: "sync-throttle-upload"
                                Layout.fillWidth: true
                                Layout.preferredWidth: 1
                                label: "Upload KB/s"
                                inputMethodHints: Qt.ImhDigitsOnly
                                onSubmitted: downloadField.field.forceActiveFocus()
                            }
                            AppTextField {
                                id: downloadField
                                objectName: "sync-throttle-download"
                                Layout.fillWidth: true
                                Layout.preferredWidth: 1
                                label: "Download KB/s"
                                inputMethodHints: Qt.ImhDigitsOnly
                                onSubmitted: throttleCard.save()
                            }
                        }
                        Item {
                            width: parent.width
                            height: saveButton.implicitHeight
                            PrimaryButton {
                                id: saveButton
                                objectName: "sync-throttle-save"
                                anchors.right: parent.right
                                label: "Save"
                                onTapped: throttleCard.save()
                            }
                        }
                    }
                }
            }
        }
    }
}

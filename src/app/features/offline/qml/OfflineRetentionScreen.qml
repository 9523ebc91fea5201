import QtQuick
import Larkspen
import Larkspen.Theme

// "/settings/offline-retention": other accounts' offline data left on this device, and
// freeing their already-saved copies.
Item {
    id: page
    objectName: "offline-retention-screen"

    property var route: null
    readonly property var router: LarkspenApp.router
    readonly property var model: LarkspenApp.offlineRetention(page)
    readonly property bool loading: !!page.model && page.model.loading
    readonly property bool failed: !!page.model && !page.model.loading && page.model.failed
    readonly property int count: page.model ? page.model.count : 0

    function askReclaim(slug, unsynced) {
        const modal = Modals.showAppModal(page, confirmBody, "Remove synced copies?", {
            "bodyProperties": { "text": page.model ? page.model.confirmText(unsynced) : "" },
            "actions": [cancelAction, confirmAction]
        })
        // Dismissed (undefined) or "Cancel" (false) change nothing; the page may be gone.
        modal.finished.connect(function (result) {
            if (result === true && page.model) page.model.reclaim(slug)
        })
    }

    Rectangle { anchors.fill: parent; color: Theme.colors.surface }

    Rectangle {
        id: appBar
        width: parent.width
        height: 64
        color: Theme.colors.surface
        z: 1
        AppIconButton {
            objectName: "offline-retention-back"
            x: 16
            anchors.verticalCenter: parent.verticalCenter
            icon: "arrow_back"
            tooltip: "Back"
            visible: !!page.router && page.router.rootStack.length >= 0 && page.router.canPop()
            onTapped: if (page.router) page.router.pop()
        }
        AppText {
            x: 72
            width: parent.width - 88
            anchors.verticalCenter: parent.verticalCenter
            text: "Other Accounts' Offline Data"
            textStyle: Theme.text.titleLarge
            elide: Text.ElideRight
        }
    }

    Item {
        anchors.top: appBar.bottom
        anchors.bottom: parent.bottom
        width: parent.width

        AppLoadingIndicator {
            objectName: "offline-retention-loading"
            anchors.centerIn: parent
            visible: page.loading
        }
        EmptyState {
            objectName: "offline-retention-error"
            anchors.centerIn: parent
            width: Math.min(parent.width, 560)
            visible: page.failed
            icon: "error_outline"
            title: "Could not check this device"
            message: "Something went wrong reading what other accounts have stored here."
            action: Component {
                AppTextButton {
                    objectName: "offline-retention-retry"
                    label: "Retry"
                    onTapped: if (page.model) page.model.reload()
                }
            }
        }
        EmptyState {
            objectName: "offline-retention-empty"
            anchors.centerIn: parent
            width: Math.min(parent.width, 560)
            visible: !!page.model && !page.loading && !page.failed && page.count === 0
            icon: "folder_off"
            title: "Nothing left behind"
            message: "No other account has offline data on this device."
            action: Component {
                AppTextButton {
                    objectName: "offline-retention-check-again"
                    label: "Check again"
                    onTapped: if (page.model) page.model.reload()
                }
            }
        }
        ListView {
            id: list
            objectName: "offline-retention-list"
            anchors.fill: parent
            anchors.margins: 16
            visible: !page.loading && !page.failed && page.count > 0
            clip: true
            spacing: 12
            model: page.count
            delegate: SurfacePanel {
                id: rowCard
                required property int index
                readonly property var row: page.model ? page.model.row(index, page.model.revision) : ({})
                objectName: "offline-retention-row-" + (row.slug || "")
                width: ListView.view ? ListView.view.width : 0
                Column {
                    width: parent.width
                    spacing: 12
                    Row {
                        width: parent.width
                        spacing: 12
                        AppIcon { glyph: "folder_shared"; anchors.verticalCenter: parent.verticalCenter }
                        AppText {
                            objectName: "offline-retention-text-" + (rowCard.row.slug || "")
                            width: parent.width - 36
                            anchors.verticalCenter: parent.verticalCenter
                            wrapMode: Text.Wrap
                            text: rowCard.row.text || ""
                        }
                    }
                    DestructiveButton {
                        objectName: "offline-retention-reclaim-" + (rowCard.row.slug || "")
                        width: parent.width
                        fullWidth: true
                        label: "Remove synced copies"
                        onTapped: page.askReclaim(rowCard.row.slug, rowCard.row.unsyncedCount)
                    }
                }
            }
        }
    }

    Component {
        id: confirmBody
        Item {
            property var modal: null
            property string text
            implicitWidth: 420
            implicitHeight: confirmText.implicitHeight
            AppText {
                id: confirmText
                objectName: "offline-retention-confirm-text"
                width: parent.width
                wrapMode: Text.WordWrap
                text: parent.text
            }
        }
    }
    Component {
        id: cancelAction
        AppTextButton {
            property var modal: null
            objectName: "offline-retention-cancel"
            label: "Cancel"
            onTapped: modal.done(false)
        }
    }
    Component {
        id: confirmAction
        DestructiveButton {
            property var modal: null
            objectName: "offline-retention-confirm"
            label: "Remove"
            onTapped: modal.done(true)
        }
    }
}

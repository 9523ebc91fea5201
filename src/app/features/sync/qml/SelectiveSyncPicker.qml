import QtQuick
import QtQuick.Layouts
import Larkspen
import Larkspen.Theme

// Which NAS folders take part in folder sync: one switch per folder of the folder the
// file browser has open. Pushed by the sync screens; its model goes with the page.
Item {
    id: page
    objectName: "selective-sync-picker"

    property var picker: null
    readonly property string status: picker ? picker.status : "loading"
    readonly property var rows: picker ? picker.rows : []

    Component.onCompleted: page.picker = LarkspenApp.selectiveSyncPicker(page)

    function leave() {
        if (LarkspenApp.router)
            LarkspenApp.router.pop();
    }

    Rectangle {
        anchors.fill: parent
        color: Theme.colors.surface
    }

    Rectangle {
        id: appBar
        objectName: "selective-sync-app-bar"
        width: parent.width
        height: 64
        color: Theme.colors.surface
        z: 1
        AppIconButton {
            objectName: "selective-sync-back"
            x: 16
            anchors.verticalCenter: parent.verticalCenter
            icon: "arrow_back"
            tooltip: "Back"
            onTapped: page.leave()
        }
        AppText {
            objectName: "selective-sync-title"
            x: 72
            width: parent.width - 88
            anchors.verticalCenter: parent.verticalCenter
            text: page.picker ? page.picker.title : "Sync folders"
            textFormat: Text.PlainText
            textStyle: Theme.text.titleLarge
            elide: Text.ElideRight
        }
        Rectangle {
            anchors.bottom: parent.bottom
            width: parent.width
            height: 1
            color: Theme.colors.outlineVariant
        }
    }

    Item {
        id: body
        anchors.top: appBar.bottom
        anchors.bottom: parent.bottom
        width: parent.width

        AppLoadingIndicator {
            objectName: "selective-sync-loading"
            anchors.centerIn: parent
            visible: page.status === "loading"
        }

        EmptyState {
            objectName: "selective-sync-error"
            visible: page.status === "error"
            anchors.centerIn: parent
            width: Math.min(parent.width - 32, 480)
            icon: "error_outline"
            title: "Could not load sync enrollment"
            message: page.picker ? page.picker.errorMessage : ""
        }

        EmptyState {
            objectName: "selective-sync-empty"
            visible: page.status === "data" && page.rows.length === 0
            anchors.centerIn: parent
            width: Math.min(parent.width - 32, 480)
            icon: "folder_off"
            title: "No folders here"
            message: "Browse into a drive with folders to sync one."
        }

        ListView {
            id: list
            objectName: "selective-sync-list"
            visible: page.status === "data" && page.rows.length > 0
            anchors.fill: parent
            anchors.margins: 16
            spacing: 8
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            // A count, not the rows: a new map or listing of the same length updates the
            // cards in place, where a new array would rebuild them and scroll to the top.
            model: page.rows.length

            delegate: AppCard {
                id: card
                required property int index
                readonly property var modelData: page.rows[index]
                    || ({ id: "", name: "", entry: null, encrypted: false, enrolled: false })
                objectName: "sync-folder-card-" + modelData.id
                width: ListView.view ? ListView.view.width : 0
                height: rowLayout.implicitHeight + 2 * inset
                inset: 12

                RowLayout {
                    id: rowLayout
                    width: card.width - 2 * card.inset
                    spacing: 16
                    FileTypeIcon {
                        objectName: "sync-folder-icon-" + card.modelData.id
                        entry: card.modelData.entry
                        size: 32
                        iconSize: 18
                    }
                    AppText {
                        objectName: "sync-folder-name-" + card.modelData.id
                        Layout.fillWidth: true
                        text: card.modelData.name
                        textFormat: Text.PlainText
                        textStyle: Theme.text.bodyLarge
                        elide: Text.ElideRight
                        maximumLineCount: 1
                    }
                    StateSwitch {
                        objectName: "sync-folder-switch-" + card.modelData.id
                        on: card.modelData.enrolled
                        interactive: !card.modelData.encrypted
                        tooltip: card.modelData.encrypted ? "Encrypted folders can't be synced to a desktop yet" : ""
                        onToggleRequested: if (page.picker) page.picker.toggle(card.modelData.id)
                    }
                }
            }
        }
    }
}

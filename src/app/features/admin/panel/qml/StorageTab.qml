import QtQuick
import Larkspen.Theme

// "Storage": one card per drive in the order the NAS lists them, in a pull-to-refresh
// list at most 720 wide; the empty state with no drive.
Item {
    id: tab
    objectName: "admin-storage"
    property var model: null
    readonly property var cards: model ? model.driveCards : []

    EmptyState {
        objectName: "storage-empty"
        visible: tab.cards.length === 0
        anchors.centerIn: parent
        width: Math.min(parent.width - 48, 480)
        icon: "storage"
        title: "No drives found"
        message: "No storage devices are currently configured or detected."
    }

    AppPullRefresh {
        objectName: "storage-refresh"
        visible: tab.cards.length > 0
        anchors.fill: parent
        refresh: function () { if (tab.model) tab.model.reload() }
        ListView {
            id: list
            objectName: "storage-list"
            anchors.fill: parent
            clip: true
            topMargin: 16
            bottomMargin: 16
            spacing: 12
            boundsBehavior: Flickable.DragAndOvershootBounds
            model: tab.cards.length
            delegate: Item {
                id: row
                required property int index
                width: list.width
                height: card.height
                AdminDriveCard {
                    id: card
                    width: Math.min(row.width - 32, 720)
                    anchors.horizontalCenter: parent.horizontalCenter
                    drive: tab.cards[row.index] || ({})
                }
            }
        }
    }
}

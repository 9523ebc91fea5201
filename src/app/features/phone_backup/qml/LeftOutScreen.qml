import QtQuick
import Larkspen
import Larkspen.Theme

// The screen of /backups/:id/left-out: what the NAS keeps out of the backup, each
// with "Put back"; a row put back leaves at once.
Item {
    id: page
    objectName: "left-out-screen"

    property var route: null
    readonly property var router: LarkspenApp.router
    property var model: null
    readonly property var view: model ? model.view : ({})
    readonly property var rows: model ? model.rows : []

    onRouteChanged: if (route && !model) model = LarkspenApp.leftOutScreen(route.arguments.id || "", page)

    Rectangle { anchors.fill: parent; color: Theme.colors.surface }

    BackupAppBar {
        id: appBar
        width: parent.width
        title: "Left out"
        backKey: "left-out-back"
        onBack: if (page.router) page.router.pop()
    }

    Item {
        anchors.top: appBar.bottom
        anchors.bottom: parent.bottom
        width: parent.width

        AppLoadingIndicator {
            objectName: "left-out-loading"
            anchors.centerIn: parent
            visible: page.view.loading === true
        }
        EmptyState {
            objectName: "left-out-error"
            anchors.centerIn: parent
            width: Math.min(parent.width, 560)
            visible: page.view.failed === true
            icon: "warning_amber_rounded"
            title: "Could not load the list"
            message: "Check your connection and try again."
        }
        EmptyState {
            objectName: "left-out-empty"
            anchors.centerIn: parent
            width: Math.min(parent.width, 560)
            visible: page.view.loading === false && page.view.failed === false && page.view.count === 0
            icon: "visibility_off"
            title: "Nothing left out"
            message: "Files you leave out of a backup are listed here."
        }
        Flickable {
            id: flick
            objectName: "left-out-list"
            anchors.fill: parent
            visible: (page.view.count || 0) > 0
            clip: true
            contentHeight: body.implicitHeight + 32
            Column {
                id: body
                x: 16
                y: 16
                width: Math.min(flick.width - 32, 720)
                spacing: 8
                Repeater {
                    model: page.view.count || 0
                    Item {
                        id: leftOutRow
                        required property int index
                        readonly property var row: page.rows[index] || ({})
                        objectName: "left-out-row-" + (row.key || "")
                        width: body.width
                        height: Math.max(56, texts.implicitHeight + 16)
                        Column {
                            id: texts
                            anchors.verticalCenter: parent.verticalCenter
                            width: parent.width - putBack.width - 16
                            AppText {
                                objectName: "left-out-name-" + (leftOutRow.row.key || "")
                                width: parent.width
                                text: leftOutRow.row.name || ""
                                textStyle: Theme.text.bodyLarge
                                elide: Text.ElideRight
                                maximumLineCount: 1
                            }
                            AppText {
                                objectName: "left-out-line-" + (leftOutRow.row.key || "")
                                width: parent.width
                                text: leftOutRow.row.line || ""
                                textStyle: Theme.text.bodySmall
                                color: Theme.colors.onSurfaceVariant
                            }
                        }
                        SecondaryButton {
                            id: putBack
                            objectName: "left-out-put-back-" + (leftOutRow.row.key || "")
                            anchors.right: parent.right
                            anchors.verticalCenter: parent.verticalCenter
                            label: "Put back"
                            enabled: leftOutRow.row.inFlight !== true
                            onTapped: page.model.putBack(leftOutRow.row.key)
                        }
                    }
                }
            }
        }
    }
}

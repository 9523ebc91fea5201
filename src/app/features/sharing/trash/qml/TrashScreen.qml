import QtQuick
import QtQuick.Controls
import Larkspen
import Larkspen.Theme

// The trash of the active NAS (the shell's "/trash" branch). It follows the sharing
// controller and never loads by itself: the pull reloads it.
Item {
    id: page
    objectName: "trash-screen"

    property var route: null
    property var model: null
    readonly property var rows: model ? model.rows : []
    readonly property bool loading: model ? model.isLoading : true
    readonly property bool hasRows: rows.length > 0

    Component.onCompleted: page.model = LarkspenApp.trashScreen(page)

    Connections {
        target: page.model
        function onConfirmEmptyTrashRequested(warning) {
            Modals.showAppModal(page, warningBody, "Empty Trash", {
                "actions": [cancelAction, confirmAction],
                "bodyProperties": { "warning": warning }
            })
        }
    }

    // The pull's promise: settles once the model's refresh ended.
    function refresh() {
        if (!page.model)
            return undefined;
        const model = page.model;
        return new Promise(function (resolve) {
            const done = function () {
                model.refreshed.disconnect(done);
                resolve();
            };
            model.refreshed.connect(done);
            model.refresh();
        });
    }

    Component {
        id: warningBody
        Item {
            property var modal: null
            property string warning
            implicitWidth: 420
            implicitHeight: warningText.implicitHeight
            AppText {
                id: warningText
                objectName: "empty-trash-warning"
                width: parent.width
                wrapMode: Text.WordWrap
                text: parent.warning
                textFormat: Text.PlainText
            }
        }
    }
    Component {
        id: cancelAction
        AppTextButton {
            property var modal: null
            objectName: "empty-trash-cancel"
            label: "Cancel"
            onTapped: modal.done(false)
        }
    }
    Component {
        id: confirmAction
        DestructiveButton {
            property var modal: null
            objectName: "empty-trash-confirm"
            label: "Empty Trash"
            onTapped: {
                if (page.model)
                    page.model.confirmEmptyTrash();
                modal.done(true);
            }
        }
    }

    Rectangle {
        anchors.fill: parent
        gradient: Gradient {
            GradientStop { position: 0; color: Theme.tokens.canvas }
            GradientStop { position: 1; color: Theme.colors.surface }
        }
    }

    Item {
        id: header
        objectName: "trash-header"
        x: 24
        y: 16
        width: parent.width - 48
        height: 56

        Row {
            anchors.verticalCenter: parent.verticalCenter
            spacing: 12
            AppText {
                objectName: "trash-title"
                anchors.baseline: parent.verticalCenter
                text: "Trash"
                textStyle: Theme.text.headlineSmall
            }
            AppText {
                objectName: "trash-count"
                visible: page.hasRows
                text: page.model ? page.model.countLine : ""
                textFormat: Text.PlainText
                color: Theme.colors.onSurfaceVariant
            }
        }
        DestructiveButton {
            objectName: "empty-trash"
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            visible: !!page.model && page.model.canEmptyTrash
            label: "Empty trash"
            icon: "delete_forever"
            busy: !!page.model && page.model.emptyBusy
            onTapped: if (page.model) page.model.pressEmptyTrash()
        }
    }

    Column {
        objectName: "trash-loading"
        visible: page.loading
        anchors.top: header.bottom
        anchors.topMargin: 16
        x: (page.width - width) / 2
        width: Math.min(page.width - 48, 720)
        spacing: 12
        Repeater {
            model: 3
            Skeleton {
                width: parent.width
                shape: "tile"
            }
        }
    }

    AppPullRefresh {
        objectName: "trash-refresh"
        visible: !page.loading
        anchors.top: header.bottom
        anchors.bottom: parent.bottom
        width: parent.width
        refresh: page.refresh

        Flickable {
            id: list
            objectName: "trash-list"
            anchors.fill: parent
            contentHeight: body.height + 48
            clip: true

            EmptyState {
                objectName: "trash-empty"
                visible: !page.hasRows
                y: 48
                x: (list.width - width) / 2
                width: Math.min(list.width - 48, 480)
                icon: "delete"
                title: "Trash is empty"
            }

            Column {
                id: body
                visible: page.hasRows
                y: 16
                x: (list.width - width) / 2
                width: Math.min(list.width - 48, 720)
                spacing: 16

                StatusBanner {
                    objectName: "trash-retention"
                    width: parent.width
                    tone: AppStatusTone.Info
                    icon: "info"
                    message: page.model ? page.model.retentionBanner : ""
                }

                SurfacePanel {
                    objectName: "trash-rows"
                    width: parent.width
                    height: implicitHeight
                    inset: 4
                    Column {
                        id: rowsColumn
                        width: parent.width
                        Repeater {
                            model: page.rows
                            Column {
                                required property var modelData
                                required property int index
                                width: rowsColumn.width
                                Rectangle {
                                    visible: index > 0
                                    width: parent.width
                                    height: 1
                                    color: Theme.colors.outlineVariant
                                }
                                TrashRow {
                                    width: parent.width
                                    height: implicitHeight
                                    item: modelData
                                    onRestoreRequested: if (page.model) page.model.restore(modelData.id)
                                }
                            }
                        }
                    }
                }
            }
        }
    }
}

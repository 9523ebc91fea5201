import QtQuick
import Larkspen
import Larkspen.Theme

// The screen of /backups/:id/review: the files a run found deleted on the NAS while
// they are still on this phone, a decision for each, sent together with "Done".
Item {
    id: page
    objectName: "review-screen"

    property var route: null
    readonly property var router: LarkspenApp.router
    property var model: null
    readonly property var view: model ? model.view : ({})
    readonly property var rows: model ? model.rows : []
    readonly property bool busy: page.view.busy === true

    onRouteChanged: if (route && !model) model = LarkspenApp.reviewDeleted(route.arguments.id || "", page)

    Rectangle { anchors.fill: parent; color: Theme.colors.surface }

    BackupAppBar {
        id: appBar
        width: parent.width
        title: "Review"
        backKey: "review-back"
        onBack: if (page.router) page.router.pop()
    }

    Item {
        anchors.top: appBar.bottom
        anchors.bottom: parent.bottom
        width: parent.width

        AppLoadingIndicator {
            objectName: "review-loading"
            anchors.centerIn: parent
            visible: page.view.loading === true
        }
        EmptyState {
            objectName: "review-error"
            anchors.centerIn: parent
            width: Math.min(parent.width, 560)
            visible: page.view.failed === true
            icon: "warning_amber_rounded"
            title: "Could not load the list"
            message: "Check your connection and try again."
        }
        EmptyState {
            objectName: "review-empty"
            anchors.centerIn: parent
            width: Math.min(parent.width, 560)
            visible: page.view.loading === false && page.view.failed === false && page.view.count === 0
            icon: "phonelink"
            title: "Nothing to review"
            message: "You have answered everything for this backup."
        }
        Flickable {
            id: flick
            objectName: "review-list"
            anchors.fill: parent
            visible: (page.view.count || 0) > 0
            clip: true
            contentHeight: body.implicitHeight + 32
            Column {
                id: body
                x: 16
                y: 16
                width: Math.min(flick.width - 32, 720)
                spacing: 12

                AppText {
                    width: parent.width
                    text: "These files were deleted on the NAS"
                    textStyle: Theme.text.titleMedium
                    wrapMode: Text.Wrap
                }
                AppText {
                    width: parent.width
                    text: "They are still on your phone. Choose what to do with each one."
                    textStyle: Theme.text.bodyMedium
                    color: Theme.colors.onSurfaceVariant
                    wrapMode: Text.Wrap
                }
                Row {
                    width: parent.width
                    spacing: 8
                    SecondaryButton {
                        objectName: "review-all-back-up"
                        width: (parent.width - 8) / 2
                        label: "All back up again"
                        enabled: !page.busy
                        onTapped: page.model.decideAll("backUpAgain")
                    }
                    SecondaryButton {
                        objectName: "review-all-leave-out"
                        width: (parent.width - 8) / 2
                        label: "All leave out"
                        enabled: !page.busy
                        onTapped: page.model.decideAll("leaveOut")
                    }
                }
                // A count for a model: a changed decision redraws its row in place.
                Repeater {
                    model: page.view.count || 0
                    ReviewFileRow {
                        id: fileRow
                        required property int index
                        readonly property var row: page.rows[index] || ({})
                        objectName: "review-row-" + (row.key || "")
                        width: body.width
                        name: row.name || ""
                        sizeBytes: row.sizeBytes || 0
                        decision: row.decision || "undecided"
                        enabled: !page.busy
                        thumbnail: (row.thumbnailAssetId || "") !== "" ? thumbnailView : null
                        onDecide: function (decision) { page.model.decide(fileRow.row.key, decision) }
                        Component {
                            id: thumbnailView
                            AssetThumbnail {
                                objectName: "review-thumbnail-" + (fileRow.row.key || "")
                                assetId: fileRow.row.thumbnailAssetId || ""
                            }
                        }
                    }
                }
                PrimaryButton {
                    objectName: "review-done"
                    label: "Done"
                    enabled: page.view.canDone === true
                    onTapped: page.model.done()
                }
            }
        }
    }
}

import QtQuick
import Larkspen
import Larkspen.Theme

// The screen of /backups/new/albums: the albums to back up, each measured while it is
// selected, and "Next" once every selected album has its measure.
Item {
    id: page
    objectName: "album-picker-screen"

    property var route: null
    readonly property var router: LarkspenApp.router
    readonly property var model: LarkspenApp.albumPicker(page)
    readonly property var view: model ? model.view : ({})
    readonly property var albums: view.albums || []

    Rectangle { anchors.fill: parent; color: Theme.colors.surface }

    BackupAppBar {
        id: appBar
        width: parent.width
        title: "Back up albums"
        backKey: "album-picker-back"
        onBack: if (page.router) page.router.pop()
    }

    Item {
        anchors.top: appBar.bottom
        anchors.bottom: parent.bottom
        width: parent.width

        AppLoadingIndicator {
            objectName: "album-picker-loading"
            anchors.centerIn: parent
            visible: page.view.loading === true
        }
        EmptyState {
            objectName: "album-picker-error"
            anchors.centerIn: parent
            width: Math.min(parent.width, 560)
            visible: page.view.failed === true
            icon: "photo_library"
            title: "Could not read your albums"
            message: "Check that Larkspen may see your photos, then try again."
        }
        EmptyState {
            objectName: "album-picker-empty"
            anchors.centerIn: parent
            width: Math.min(parent.width, 560)
            visible: page.view.loading === false && page.view.failed === false && page.albums.length === 0
            icon: "photo_library"
            title: "No albums on this phone"
            message: "Take a photo or save a picture, then come back."
        }
        Flickable {
            objectName: "album-picker-list"
            visible: page.albums.length > 0
            width: parent.width
            height: parent.height - footer.height
            clip: true
            contentHeight: list.implicitHeight + 32
            Column {
                id: list
                x: 16
                y: 16
                width: parent.width - 32
                AppText {
                    width: parent.width
                    text: "Choose the albums to copy to your NAS."
                    textStyle: Theme.text.bodyMedium
                    wrapMode: Text.Wrap
                }
                Item { width: 1; height: 8 }
                Repeater {
                    // A count, not the rows: a selection or a measure updates the rows in
                    // place, where a new array would rebuild every row on each change.
                    model: page.albums.length
                    AlbumPickerRow {
                        required property int index
                        readonly property var modelData: page.albums[index] || ({
                                id: "",
                                name: "",
                                selected: false,
                                measuring: false,
                                failed: false,
                                hasMeasure: false
                            })
                        objectName: "album-row-" + modelData.id
                        width: list.width
                        name: modelData.name
                        selected: modelData.selected
                        measuring: modelData.measuring
                        measureFailed: modelData.failed
                        canRetry: true
                        itemCount: modelData.hasMeasure ? modelData.itemCount : undefined
                        totalBytes: modelData.hasMeasure ? modelData.totalBytes : undefined
                        unknownSizeCount: modelData.hasMeasure ? modelData.unknownSizeCount : 0
                        onChanged: value => page.model.setSelected(modelData.id, value)
                        onRetry: page.model.retry(modelData.id)
                    }
                }
            }
        }
        Item {
            id: footer
            visible: page.albums.length > 0
            anchors.bottom: parent.bottom
            width: parent.width
            height: visible ? next.implicitHeight + 32 : 0
            PrimaryButton {
                id: next
                objectName: "album-picker-next"
                x: 16
                y: 16
                width: parent.width - 32
                label: "Next"
                enabled: page.view.canNext === true
                onTapped: page.model.next()
            }
        }
    }
}

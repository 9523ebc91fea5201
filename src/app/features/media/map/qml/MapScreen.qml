import QtQuick
import Larkspen
import Larkspen.Theme
import Larkspen.Media.Map

// The photo map: every geotagged item of the NAS shown as a pin; a pin opens it in the
// viewers. The camera starts from the points each time the page is built.
Item {
    id: page
    objectName: "map-screen"

    property var route: null
    property var router: LarkspenApp.router
    property var geo: LarkspenApp.geoPoints
    property string tileBase: LarkspenApp.mapTileBase

    readonly property string mode: !geo || geo.isLoading ? "loading" : geo.failed ? "error"
                                   : geo.points.length === 0 ? "empty" : "map"

    function openPin(fileId) {
        const video = page.geo.open(fileId);
        if (page.router)
            page.router.push(video ? page.router.mediaVideoPath(fileId) : page.router.mediaViewerPath(fileId));
    }

    Rectangle {
        anchors.fill: parent
        color: Theme.colors.background
    }

    Item {
        id: bar
        objectName: "map-top-bar"
        width: parent.width
        height: 56
        z: 2
        Rectangle {
            anchors.fill: parent
            color: Theme.colors.surface
        }
        AppIconButton {
            id: back
            objectName: "map-back"
            anchors.left: parent.left
            anchors.leftMargin: 8
            anchors.verticalCenter: parent.verticalCenter
            icon: "arrow_back"
            tooltip: "Back"
            visible: page.router !== null
            onTapped: page.router.pop()
        }
        AppText {
            objectName: "map-title"
            anchors.left: back.right
            anchors.leftMargin: 8
            anchors.verticalCenter: parent.verticalCenter
            text: "Map"
            textStyle: Theme.text.titleLarge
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
        anchors.top: bar.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        clip: true

        AppLoadingIndicator {
            objectName: "map-loading"
            anchors.centerIn: parent
            size: 40
            visible: page.mode === "loading"
        }
        EmptyState {
            objectName: "map-error-state"
            visible: page.mode === "error"
            anchors.centerIn: parent
            width: Math.min(parent.width - 48, 420)
            icon: "cloud_off"
            title: "Could not load the map"
            message: "Check your connection and try again."
            action: Component {
                AppTextButton {
                    objectName: "map-retry"
                    label: "Retry"
                    onTapped: page.geo.retry()
                }
            }
        }
        EmptyState {
            objectName: "map-empty-state"
            visible: page.mode === "empty"
            anchors.centerIn: parent
            width: Math.min(parent.width - 48, 420)
            icon: "map"
            title: "No geotagged photos yet"
            message: "Photos with location data will show up here."
        }
        Loader {
            anchors.fill: parent
            active: page.mode === "map"
            sourceComponent: PhotoMap {
                tileBase: page.tileBase
                points: page.geo.points
                onPinTapped: fileId => page.openPin(fileId)
            }
        }
    }
}

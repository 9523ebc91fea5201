import QtQuick
import Larkspen
import Larkspen.Theme
import Larkspen.Viewer

// The page of "/media/viewer/<id>": the images of the viewer scope (or the route's one
// file) in a zoomable pager under an app bar with the file's name and its heart.
Rectangle {
    id: page
    objectName: "imageCarouselScreen"
    property var route: ({})
    readonly property string fileId: route.arguments ? (route.arguments.id || "") : ""
    property QtObject carousel: null
    readonly property var view: carousel ? carousel.state : null
    readonly property string mode: view ? view.mode : "loading"

    color: Theme.tokens.canvas

    // One page back or on (the arrow keys), never while the page shown is zoomed.
    function step(by) {
        const pager = pagerLoader.item
        if (!pager || pager.pagingLocked || pager.itemCount <= 0) return
        pager.view.currentIndex = Math.max(0, Math.min(pager.itemCount - 1, pager.current + by))
    }
    function close() {
        if (LarkspenApp.router.canPop()) LarkspenApp.router.pop()
    }

    // The desktop's ways: the arrow keys page, Escape closes (as the back button).
    Shortcut {
        sequences: ["Left"]
        enabled: page.visible && page.mode === "carousel"
        onActivated: page.step(-1)
    }
    Shortcut {
        sequences: ["Right"]
        enabled: page.visible && page.mode === "carousel"
        onActivated: page.step(1)
    }
    Shortcut {
        sequences: ["Escape"]
        enabled: page.visible
        onActivated: page.close()
    }

    onFileIdChanged: if (!carousel && fileId !== "") carousel = LarkspenApp.imageCarousel(fileId, page)
    Component.onCompleted: if (!carousel && fileId !== "") carousel = LarkspenApp.imageCarousel(fileId, page)

    Rectangle {
        id: appBar
        objectName: "viewer-app-bar"
        width: parent.width
        height: 64
        color: Theme.colors.surface
        z: 1
        AppIconButton {
            id: back
            objectName: "viewer-back"
            x: 16
            anchors.verticalCenter: parent.verticalCenter
            icon: "arrow_back"
            tooltip: "Back"
            onTapped: page.close()
        }
        AppText {
            objectName: "viewer-title"
            anchors.left: back.right
            anchors.leftMargin: 16
            anchors.right: heart.left
            anchors.rightMargin: 8
            anchors.verticalCenter: parent.verticalCenter
            text: page.mode === "carousel" ? page.view.title : ""
            textStyle: Theme.text.titleLarge
            elide: Text.ElideMiddle
        }
        CarouselHeart {
            id: heart
            objectName: page.view && page.view.action === "toggle" ? "viewer-favourite" : "viewer-favourite-locked"
            anchors.right: parent.right
            anchors.rightMargin: 16
            anchors.verticalCenter: parent.verticalCenter
            visible: page.mode === "carousel" && page.view.action !== "none"
            favourite: page.view ? page.view.favourite : false
            pressable: page.view ? page.view.action === "toggle" : false
            onToggle: page.carousel.toggleFavourite()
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
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom

        AppLoadingIndicator {
            objectName: "viewer-loading"
            anchors.centerIn: parent
            size: 40
            visible: page.mode === "loading"
        }

        Loader {
            anchors.fill: parent
            active: page.mode === "error"
            sourceComponent: Component {
                ViewerError {
                    error: ({ icon: page.view.errorIcon, title: page.view.errorTitle, hint: page.view.errorHint })
                }
            }
        }

        Loader {
            id: pagerLoader
            anchors.fill: parent
            active: page.mode === "carousel"
            sourceComponent: Component {
                MediaPager {
                    id: pager
                    objectName: "carouselPager"
                    itemCount: page.view.count
                    initialIndex: page.view.initialIndex
                    keyOf: index => index < page.view.count ? page.view.files[index].id : index
                    onPageChanged: index => page.carousel.setCurrentIndex(index)
                    delegate: Component {
                        CarouselTile {
                            carousel: page.carousel
                            view: pager.view
                        }
                    }
                }
            }
        }
    }
}

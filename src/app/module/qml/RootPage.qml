import QtQuick
import Larkspen
import Larkspen.Theme
import Larkspen.Dev
import Larkspen.Shell
import Larkspen.Incoming
import Larkspen.Update

// Everything under the root window's notice area, top to bottom: the connection
// banner, then the router's view filling the rest. LARKSPEN_GALLERY=1 shows the
// developer theme gallery instead of the router.
Rectangle {
    id: page
    objectName: "rootPage"
    property BannerHeight bannerHeight: null
    // The theme's own change animation (200 ms) carries the colour.
    color: Theme.tokens.canvas

    ConnectionBanner {
        id: banner
        bannerHeight: page.bannerHeight
    }

    // incoming files: what was handed over and cannot be shown, on the root page.
    IncomingRefusal {
        id: incomingRefusal
        context: page
    }
    Connections {
        target: LarkspenApp
        function onIncomingRefused(title, body) {
            incomingRefusal.show(title, body)
        }
    }

    // NAS updates: an administrator is offered a newly found release over the window.
    UpdatePopup {
        id: updatePopup
        context: page
        controller: LarkspenApp.update
        popupTag: LarkspenApp.updatePopup
    }

    // The router's view goes here.
    Item {
        id: routerHost
        objectName: "routerHost"
        anchors.top: banner.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        visible: !LarkspenApp.galleryRequested

        AppText {
            objectName: "rootTitle"
            anchors.centerIn: parent
            text: "Larkspen"
            font.pixelSize: 32
            color: Theme.colors.onSurface
        }

        // Router: built once the start-up has installed what the router reads.
        Loader {
            objectName: "routerLoader"
            anchors.fill: parent
            active: LarkspenApp.running && !LarkspenApp.galleryRequested
            sourceComponent: Component {
                RouterView {
                    router: LarkspenApp.router
                    // incoming files: the handler goes in after this view's first frame.
                    Component.onCompleted: LarkspenApp.routerShown(this)
                    shellFrame: Component {
                        AppShell {}
                    }
                }
            }
        }
    }

    Loader {
        anchors.top: banner.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        active: LarkspenApp.galleryRequested
        sourceComponent: Component {
            ThemeGalleryScreen {}
        }
    }
}

import QtQuick
import Larkspen
import Larkspen.Theme
import Larkspen.Dev

// Shown until the app shell takes over the window. LARKSPEN_GALLERY=1 shows the
// developer theme gallery instead.
Rectangle {
    id: page
    objectName: "rootPage"
    color: Theme.tokens.canvas

    AppText {
        objectName: "rootTitle"
        anchors.centerIn: parent
        visible: !LarkspenApp.galleryRequested
        text: "Larkspen"
        font.pixelSize: 32
        color: Theme.colors.onSurface
    }

    Loader {
        anchors.fill: parent
        active: LarkspenApp.galleryRequested
        sourceComponent: Component {
            ThemeGalleryScreen {}
        }
    }
}

import QtQuick
import Larkspen

// Shows the narrow child or the wide child by its own width (not the window's):
// only a mobile width shows the narrow one, and this build never reports mobile.
Item {
    id: layout
    property Component narrow
    property Component wide
    readonly property bool isNarrow: Responsive.deviceType(width) === 0

    Loader {
        objectName: "responsiveContent"
        anchors.fill: parent
        sourceComponent: layout.isNarrow ? layout.narrow : layout.wide
    }
}

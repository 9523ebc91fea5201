import QtQuick
import Larkspen.Theme

// A shared-album picture that could not be loaded or decoded.
Rectangle {
    implicitWidth: 120
    implicitHeight: 120
    color: Theme.colors.surfaceContainerHighest
    AppIcon {
        anchors.centerIn: parent
        glyph: "broken_image_rounded"
        size: 32
        color: Theme.colors.onSurfaceVariant
    }
}

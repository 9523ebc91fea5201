import QtQuick
import Larkspen.Theme

// A centred primary spinner; with `size`, inside a square of that size.
Item {
    id: root
    property real size: 0

    implicitWidth: size > 0 ? size : 36
    implicitHeight: implicitWidth

    CircularSpinner {
        anchors.centerIn: parent
        width: root.size > 0 ? root.size : 36
        height: width
        strokeWidth: 4
        color: Theme.colors.primary
    }
}

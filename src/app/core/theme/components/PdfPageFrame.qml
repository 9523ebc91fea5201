import QtQuick
import Larkspen.Theme

// One PDF page: drawn, failed or still drawing, always in the page's proportions.
Item {
    id: root
    // The drawn page (a QImage), or null while it is being drawn.
    property var image: null
    property real aspectRatio: 1 / Math.SQRT2
    property bool failed: false
    property var onRetry: null

    implicitWidth: 320
    implicitHeight: aspectRatio > 0 ? width / aspectRatio : width
    height: implicitHeight

    ShadowBox {
        anchors.fill: parent
        radius: 6
        color: Theme.colors.surface
        shadows: Theme.shadows.raised
    }
    Item {
        anchors.fill: parent

        EmptyState {
            objectName: "pdfPageFailed"
            visible: root.failed
            anchors.fill: parent
            icon: "warning_rounded"
            title: "This page could not be drawn"
            action: Component {
                SecondaryButton {
                    objectName: "pdfPageRetry"
                    label: "Try again"
                    onTapped: if (typeof root.onRetry === "function") root.onRetry()
                }
            }
        }
        Skeleton {
            objectName: "pdfPageDrawing"
            visible: !root.failed && !root.image
            shape: "tile"
            width: parent.width - 32
            anchors.centerIn: parent
        }
        RoundedImageCanvas {
            objectName: "pdfPageImage"
            visible: !root.failed && !!root.image
            anchors.fill: parent
            radius: 6
            Binding on image {
                when: !!root.image
                value: root.image
            }
        }
    }
}

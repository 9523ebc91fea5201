import QtQuick
import Larkspen.Theme

// The album picker and review rows of the "Phone backup" section.
Column {
    id: rows
    width: parent ? parent.width : 0
    spacing: 16
    property bool cameraSelected: true
    property string decision: "undecided"

    SurfacePanel {
        width: Math.min(parent.width, 480)
        AlbumPickerRow {
            objectName: "gallery-album-row"
            width: parent.width
            name: "Camera"
            itemCount: 1284
            totalBytes: 4617089843
            unknownSizeCount: 3
            sample: true
            selected: rows.cameraSelected
            onChanged: value => rows.cameraSelected = value
        }
    }
    SurfacePanel {
        width: Math.min(parent.width, 480)
        ReviewFileRow {
            objectName: "gallery-review-row"
            width: parent.width
            name: "IMG_0042.jpg"
            sizeBytes: 3145728
            sample: true
            decision: rows.decision
            thumbnail: Component {
                AuthImage {
                    path: GallerySamples.picture("gallery-review", "/api/v1/files/gallery-review/thumbnail?size=200", 2)
                    cacheScope: "gallery"
                }
            }
            onDecide: value => rows.decision = value
        }
    }
}

import QtQuick
import Larkspen.Theme

// Interaction primitives, continued: the statistics tile, chips and the snack bar.
Column {
    id: more
    width: parent ? parent.width : 0
    spacing: 12

    Flow {
        width: parent.width
        spacing: 16
        StatTile {
            objectName: "gallery-stat-tile"
            width: 220
            height: 150
            icon: "cloud_upload_rounded"
            label: "Uploads today"
            value: "1,284"
            delta: "+12%"
            deltaColor: Theme.status.success
            progress: 0.64
        }
        StatTile {
            width: 220
            height: 150
            icon: "storage_rounded"
            label: "Free space"
            sideText: "of 4.0 TB"
            value: "2.8 TB"
            note: "Across 2 drives"
        }
        Column {
            spacing: 12
            Row {
                spacing: 8
                AppChip { objectName: "gallery-chip"; label: "Photos"; icon: "photo_rounded" }
                AppChip { label: "Videos"; selected: true }
                AppChip { label: "Documents" }
            }
            AppSnackBar {
                objectName: "gallery-snack-bar"
                width: Math.min(implicitWidth, more.width)
                message: "Link copied to the clipboard."
                actionLabel: "Undo"
            }
        }
    }
}

import QtQuick
import Larkspen.Theme

// Phone backup, continued: the space summary, a backup row and the destination notices.
Column {
    width: parent ? parent.width : 0
    spacing: 12

    SpaceSummary {
        objectName: "gallery-space-summary"
        width: Math.min(parent.width, 560)
        neededBytes: 18.4 * 1024 * 1024 * 1024
        freeBytes: 612 * 1024 * 1024 * 1024
        destination: "Drive D"
        unknownSizeCount: 2
    }
    SpaceSummary {
        width: Math.min(parent.width, 560)
        neededBytes: 900 * 1024 * 1024 * 1024
        freeBytes: 612 * 1024 * 1024 * 1024
        destination: "Drive D"
        mock: true
    }
    BackupRow {
        objectName: "gallery-backup-row"
        width: Math.min(parent.width, 560)
        title: "Camera"
        subtitle: "Phone backups/Camera"
        rowState: BackupRowState.WaitingForWifi
        lastRunAt: "2024-05-01T08:30:00Z"
    }
    BackupRow {
        width: Math.min(parent.width, 560)
        title: "Screenshots"
        subtitle: "Phone backups/Screenshots"
        rowState: BackupRowState.DestinationMissing
        sample: true
    }
    DestinationNotice {
        objectName: "gallery-destination-notice"
        width: Math.min(parent.width, 560)
        viewers: ["Grace Hopper", "Alan Turing"]
    }
    DestinationNotice {
        width: Math.min(parent.width, 560)
        viewers: []
    }
}

import QtQuick
import QtQuick.Layouts
import Larkspen.Theme

// One NAS of the drive card: its name and status chip, where it is mounted, its
// error, and "Unmount" while it is mounted (never for this computer's own NAS).
ColumnLayout {
    id: row

    // A row of the mount state: deviceId, name, mounted, mountPath, busy, lastError,
    // isThisComputer.
    property var status: ({})
    property bool stateBusy: false
    readonly property bool mountedHere: status.mounted === true && status.isThisComputer !== true
    signal unmount()

    objectName: "mount-row-" + status.deviceId
    spacing: 6

    RowLayout {
        spacing: 10
        Layout.fillWidth: true
        AppText {
            text: row.status.name || row.status.deviceId || ""
            textStyle: Theme.text.titleSmall
            elide: Text.ElideRight
            Layout.maximumWidth: row.width * 0.5
        }
        StatusChip {
            objectName: "mount-chip-" + row.status.deviceId
            label: row.status.isThisComputer ? "This computer" : (row.status.mounted ? "Mounted" : "Not mounted")
            tone: row.mountedHere ? AppStatusTone.Success : AppStatusTone.Neutral
        }
        Item {
            Layout.fillWidth: true
            height: 1
        }
        SecondaryButton {
            objectName: "mount-row-unmount-" + row.status.deviceId
            visible: row.mountedHere
            enabled: !row.stateBusy && row.status.busy !== true
            label: "Unmount"
            onTapped: row.unmount()
        }
    }

    AppText {
        objectName: "mount-path-" + row.status.deviceId
        readonly property string shown: row.status.isThisComputer ? "Its files are already on this computer."
                                      : (row.status.mounted && row.status.mountPath ? "Mounted at " + row.status.mountPath : "")
        visible: shown !== ""
        text: shown
        textStyle: Theme.text.bodySmall
        color: Theme.colors.onSurfaceVariant
        wrapMode: Text.WrapAnywhere
        Layout.fillWidth: true
    }

    StatusBanner {
        objectName: "mount-error-" + row.status.deviceId
        visible: (row.status.lastError || "") !== ""
        icon: "error_outline"
        message: row.status.lastError || ""
        tone: AppStatusTone.Danger
        Layout.fillWidth: true
    }
}

import QtQuick
import Larkspen.Theme
import Larkspen.Dashboard

// The vitals of the selected NAS by the first case that holds: a banner while there
// is nothing to show, the band (or the narrow strip) otherwise, below the stale banner
// when the data is old.
Column {
    id: root
    property var dstate: ({})
    property bool narrow: false
    readonly property string vitalsCase: dstate.vitalsCase !== undefined ? dstate.vitalsCase : "band"
    readonly property var band: dstate.band !== undefined ? dstate.band : ({})
    readonly property var sel: dstate.selectedDetails !== undefined ? dstate.selectedDetails : ({})

    objectName: "dashboard-vitals"
    spacing: 12

    StatusBanner {
        objectName: "dashboard-offline-banner"
        visible: root.vitalsCase === "offline"
        width: parent.width
        icon: "wifi_off"
        tone: AppStatusTone.Danger
        message: "NAS is offline — no live data to show yet."
    }
    StatusBanner {
        objectName: "dashboard-app-only-banner"
        visible: root.vitalsCase === "appOnly"
        width: parent.width
        icon: "phone_iphone"
        tone: AppStatusTone.Neutral
        message: "This NAS can only be reached from the Larkspen app — no live data here."
    }
    StatusBanner {
        objectName: "dashboard-attention-banner"
        visible: root.vitalsCase === "attention"
        width: parent.width
        icon: "build"
        tone: AppStatusTone.Warning
        message: "NAS needs attention — live data returns once it is repaired."
    }
    StatusBanner {
        objectName: "dashboard-stale-banner"
        visible: root.vitalsCase === "stale"
        width: parent.width
        icon: "wifi_off"
        tone: AppStatusTone.Danger
        message: "NAS is offline — showing last-known data."
    }
    DashboardVitalsBand {
        visible: !root.narrow && (root.vitalsCase === "band" || root.vitalsCase === "stale")
        width: parent.width
        band: root.band
    }
    MobileVitalsStrip {
        visible: root.narrow && (root.vitalsCase === "band" || root.vitalsCase === "stale")
        width: parent.width
        band: root.band
    }
    PictureCopiesLines {
        objectName: "dashboard-mobile-copies"
        readonly property bool hasSize: root.sel.pictureCopiesBytes !== undefined && root.sel.pictureCopiesBytes !== null
        visible: root.narrow && (root.vitalsCase === "band" || root.vitalsCase === "stale")
                 && (hasSize || root.sel.pictureCopiesPaused === true)
        width: parent.width
        sizeBytes: hasSize ? root.sel.pictureCopiesBytes : null
        paused: root.sel.pictureCopiesPaused === true
        sizeColor: Theme.colors.onSurfaceVariant
        noteColor: Theme.status.warning
    }
}

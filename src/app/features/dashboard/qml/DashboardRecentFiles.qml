import QtQuick
import Larkspen.Theme
import Larkspen.Dashboard

// "Recent files": four tile skeletons while loading, else the strip; nothing at all,
// header included, when the list could not be read.
Column {
    id: root
    property var dstate: ({})
    property var openFile: null
    readonly property bool failed: dstate.recentFilesError === true

    objectName: "dashboard-recent-files"
    visible: !failed
    height: failed ? 0 : implicitHeight
    spacing: 12

    SectionHeader {
        width: parent.width
        title: "Recent files"
    }
    MouseDragScroll {
        objectName: "dashboard-recent-skeleton"
        visible: root.dstate.recentFilesLoading === true
        width: parent.width
        height: visible ? 56 : 0
        Flickable {
            width: parent.width
            height: 56
            clip: true
            contentWidth: tiles.width
            flickableDirection: Flickable.HorizontalFlick
            boundsBehavior: Flickable.StopAtBounds
            Row {
                id: tiles
                spacing: 12
                Repeater {
                    model: 4
                    SkeletonBar {
                        objectName: "dashboard-recent-skeleton-tile"
                        width: 200
                        height: 56
                        radius: 12
                    }
                }
            }
        }
    }
    RecentFilesStrip {
        visible: root.dstate.recentFilesLoading !== true
        width: parent.width
        height: visible ? 56 : 0
        files: visible && root.dstate.recentFiles !== undefined ? root.dstate.recentFiles : []
        openFile: root.openFile
    }
}

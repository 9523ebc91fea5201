import QtQuick
import Larkspen.Theme
import Larkspen.BugReport

// An attached picture, 96 x 96 cropped to fill, with its remove icon at the top right.
Item {
    id: root
    required property BugReportTheme theme
    property alias bytes: picture.bytes
    property string name
    property string removeKey: ""
    signal remove()

    width: theme.thumbnailSize
    height: theme.thumbnailSize

    Rectangle {
        anchors.fill: parent
        radius: root.theme.controlRadius
        color: root.theme.raisedSurfaceColor
    }
    ReportThumbnail {
        id: picture
        objectName: "larkspen_bugreport.thumbnail"
        anchors.fill: parent
        radius: root.theme.controlRadius
    }
    Rectangle {
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: 2
        width: 24
        height: 24
        radius: 12
        color: root.theme.surfaceColor
        opacity: 0.9
    }
    ReportIconTap {
        objectName: root.removeKey
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.rightMargin: -6
        anchors.topMargin: -6
        theme: root.theme
        glyph: "cancel"
        label: "Remove " + root.name
        iconSize: 20
        color: root.theme.textColor
        onTapped: root.remove()
    }
}

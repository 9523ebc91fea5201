import QtQuick
import QtQuick.Controls.Basic as B
import Larkspen.Theme

// A bordered, scrolling list of one-line texts of a fixed height, with an
// optional trailing line after the others.
Rectangle {
    id: root
    property var lines: []
    property string trailingLine
    property real fixedHeight: 200

    implicitWidth: 320
    height: fixedHeight
    radius: 8
    color: "transparent"
    border.width: 1
    border.color: Theme.colors.outlineVariant

    ListView {
        id: list
        objectName: "fixedHeightListView"
        anchors.fill: parent
        anchors.margins: 8
        clip: true
        model: root.lines.length + (root.trailingLine !== "" ? 1 : 0)
        boundsBehavior: Flickable.StopAtBounds
        B.ScrollBar.vertical: B.ScrollBar { policy: B.ScrollBar.AsNeeded }
        delegate: AppText {
            required property int index
            width: ListView.view.width
            topPadding: 2
            bottomPadding: 2
            text: index < root.lines.length ? root.lines[index] : root.trailingLine
            textStyle: Theme.text.bodyMedium
            maximumLineCount: 1
            elide: Text.ElideRight
        }
    }
}

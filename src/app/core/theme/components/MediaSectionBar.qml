import QtQuick
import QtQuick.Layouts
import Larkspen.Theme

// The pill-shaped bar that switches the media screen's sections: sections of
// { icon, label, value }; the selected one shows its label and takes the free width.
Rectangle {
    id: root
    property var sections: []
    property var current
    signal selected(var value)

    implicitWidth: 360
    implicitHeight: 44
    radius: height / 2
    color: Theme.colors.surface
    border.width: 1
    border.color: Theme.colors.outlineVariant

    RowLayout {
        anchors.fill: parent
        anchors.margins: 4
        spacing: 4
        Repeater {
            model: root.sections
            MediaSectionBarItem {
                required property var modelData
                objectName: "media-section-" + String(modelData.label).toLowerCase()
                label: modelData.label
                icon: modelData.icon
                selected: modelData.value === root.current
                Layout.fillWidth: selected
                Layout.preferredWidth: selected ? -1 : implicitWidth
                Layout.alignment: Qt.AlignVCenter
                onTapped: root.selected(modelData.value)
            }
        }
    }
}

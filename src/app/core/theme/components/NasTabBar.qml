import QtQuick
import Larkspen.Theme

// One pill per NAS of the account over the media screen; nothing below two entries.
Item {
    id: root
    // [{ id, label, online }]
    property var entries: []
    property string selectedId
    property var onSelected: null

    implicitWidth: entries.length < 2 ? 0 : strip.contentWidth
    implicitHeight: entries.length < 2 ? 0 : 40
    visible: entries.length >= 2

    MouseDragScroll {
        anchors.fill: parent
        ListView {
            id: strip
            objectName: "nasTabStrip"
            width: root.width
            height: 40
            orientation: ListView.Horizontal
            spacing: 8
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            model: root.entries.length < 2 ? [] : root.entries
            delegate: Item {
                id: tab
                required property var modelData
                readonly property bool selected: modelData.id === root.selectedId
                objectName: "nas-tab-" + modelData.id
                width: pill.width
                height: 40
                Accessible.role: Accessible.Button
                Accessible.name: modelData.label
                Accessible.selected: selected

                Rectangle {
                    id: pill
                    anchors.verticalCenter: parent.verticalCenter
                    width: content.implicitWidth + 24
                    height: 32
                    radius: height / 2
                    color: tab.selected ? Theme.colors.primaryContainer : Theme.colors.surfaceContainerHighest
                    Behavior on color { enabled: !Theme.animating; ColorAnimation { duration: Theme.slow; easing.type: Easing.OutCubic } }
                    Row {
                        id: content
                        anchors.centerIn: parent
                        spacing: 8
                        StatusDot {
                            anchors.verticalCenter: parent.verticalCenter
                            online: tab.modelData.online === true
                        }
                        AppText {
                            anchors.verticalCenter: parent.verticalCenter
                            text: tab.modelData.label
                            textStyle: Theme.text.labelLarge
                            color: tab.selected ? Theme.colors.onPrimaryContainer : Theme.colors.onSurfaceVariant
                        }
                    }
                }
                TapHandler {
                    onTapped: if (typeof root.onSelected === "function") root.onSelected(tab.modelData.id)
                }
            }
        }
    }
}

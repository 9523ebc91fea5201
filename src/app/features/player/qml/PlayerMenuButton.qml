import QtQuick
import QtQuick.Controls.Basic as B
import Larkspen.Theme

// An icon that opens a pop-up of checkable 48 px rows; with no rows, one disabled row
// of the empty text. Rows: { value, label, checked, enabled }.
Item {
    id: root
    property string icon
    property string tooltip
    property var rows: []
    property var onChosen: null
    readonly property alias menu: menu

    implicitWidth: button.implicitWidth
    implicitHeight: button.implicitHeight

    PlayerActionButton {
        id: button
        objectName: root.objectName + "-button"
        icon: root.icon
        tooltip: root.tooltip
        onPressed: function () { menu.open() }
    }

    B.Menu {
        id: menu
        objectName: root.objectName + "-menu"
        y: -implicitHeight
        padding: 4
        background: Rectangle {
            implicitWidth: 200
            radius: 8
            color: Theme.colors.surface
            border.width: 1
            border.color: Theme.colors.outlineVariant
        }
        Repeater {
            model: root.rows
            B.MenuItem {
                required property var modelData
                required property int index
                objectName: root.objectName + "-row-" + index
                height: 48
                text: modelData.label
                enabled: modelData.enabled
                checkable: modelData.enabled
                checked: modelData.checked
                contentItem: AppText {
                    leftPadding: 36
                    text: parent.text
                    textStyle: Theme.text.bodyMedium
                    color: parent.enabled ? Theme.colors.onSurface : Theme.colors.onSurfaceVariant
                    verticalAlignment: Text.AlignVCenter
                    elide: Text.ElideRight
                }
                indicator: AppIcon {
                    x: 8
                    anchors.verticalCenter: parent.verticalCenter
                    visible: parent.checked
                    glyph: "check"
                    size: 20
                    color: Theme.colors.primary
                }
                background: Rectangle {
                    color: parent.highlighted ? Theme.withAlpha(Theme.colors.onSurface, 0.08) : "transparent"
                    radius: 4
                }
                onTriggered: if (modelData.enabled && typeof root.onChosen === "function") root.onChosen(modelData.value)
            }
        }
    }
}

import QtQuick
import QtQuick.Templates as T
import Larkspen.Theme

// A popup menu of rows { value, label, icon, enabled, divider, height, trailingIcon }
// (the entry menu and the options menu). `chosen` runs once the menu has closed.
T.Popup {
    id: menu
    objectName: "filesMenu"
    property var rows: []
    property string keyPrefix: "files-menu-"
    property string picked: ""
    signal chosen(string value)

    // Focused while open, so that Escape closes it.
    focus: true
    margins: 8
    padding: 0
    topPadding: 8
    bottomPadding: 8
    implicitWidth: 240
    implicitHeight: column.implicitHeight + topPadding + bottomPadding
    onAboutToShow: picked = ""
    onClosed: {
        const value = picked;
        picked = "";
        if (value !== "")
            chosen(value);
    }
    background: ShadowBox {
        radius: 8
        color: Theme.colors.surface
        shadows: Theme.shadows.overlay
    }
    contentItem: Column {
        id: column
        width: menu.width
        Repeater {
            model: menu.rows
            delegate: Item {
                id: row
                required property var modelData
                objectName: modelData.divider ? "files-menu-divider" : menu.keyPrefix + (modelData.value || "header")
                width: column.width
                height: modelData.height
                Rectangle {
                    visible: row.modelData.divider
                    width: parent.width
                    height: 1
                    color: Theme.colors.outlineVariant
                }
                Rectangle {
                    anchors.fill: parent
                    visible: !row.modelData.divider
                    color: Theme.colors.onSurface
                    opacity: row.modelData.enabled && hover.hovered ? 0.06 : 0
                }
                MouseArea {
                    id: hover
                    readonly property bool hovered: containsMouse
                    anchors.fill: parent
                    enabled: row.modelData.enabled && !row.modelData.divider
                    hoverEnabled: true
                    onClicked: {
                        menu.picked = row.modelData.value;
                        menu.close();
                    }
                }
                Row {
                    visible: !row.modelData.divider
                    x: 12
                    width: parent.width - 24
                    height: parent.height
                    spacing: 12
                    AppIcon {
                        visible: row.modelData.icon !== ""
                        glyph: row.modelData.icon
                        size: 20
                        anchors.verticalCenter: parent.verticalCenter
                    }
                    AppText {
                        width: parent.width - (row.modelData.icon !== "" ? 32 : 0) - (arrow.visible ? 32 : 0)
                        anchors.verticalCenter: parent.verticalCenter
                        text: row.modelData.label
                        textStyle: row.modelData.enabled ? Theme.text.bodyMedium : Theme.text.labelSmall
                        color: row.modelData.enabled ? Theme.colors.onSurface : Theme.colors.onSurfaceVariant
                        elide: Text.ElideRight
                        maximumLineCount: 1
                    }
                    AppIcon {
                        id: arrow
                        objectName: "files-menu-arrow"
                        visible: row.modelData.trailingIcon !== ""
                        glyph: row.modelData.trailingIcon
                        size: 18
                        color: Theme.colors.primary
                        anchors.verticalCenter: parent.verticalCenter
                    }
                }
            }
        }
    }
}

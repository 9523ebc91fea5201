import QtQuick
import QtQuick.Templates as T
import QtQuick.Controls.Basic as B
import Larkspen.Theme

// The app bar's heart: filled in the error colour for a favourite, outlined
// otherwise; a guest's cannot be pressed and has no tooltip.
T.AbstractButton {
    id: root
    property bool favourite: false
    property bool pressable: true
    signal toggle()

    enabled: pressable
    implicitWidth: 44
    implicitHeight: 44
    padding: 0
    focusPolicy: pressable ? Qt.StrongFocus : Qt.NoFocus
    hoverEnabled: pressable
    Accessible.role: Accessible.Button
    Accessible.name: tooltipText
    readonly property string tooltipText: !pressable ? "" : (favourite ? "Remove favourite" : "Add favourite")
    onClicked: root.toggle()

    background: Rectangle {
        radius: width / 2
        color: root.hovered ? Theme.withAlpha(Theme.colors.onSurface, 0.08) : "transparent"
    }
    contentItem: Item {
        AppIcon {
            objectName: "viewerFavouriteGlyph"
            anchors.centerIn: parent
            glyph: root.favourite ? "favorite" : "favorite_border"
            color: root.favourite ? Theme.colors.error
                                  : (root.pressable ? Theme.colors.onSurfaceVariant : Theme.withAlpha(Theme.colors.onSurface, 0.38))
        }
    }
    B.ToolTip.visible: hovered && tooltipText !== ""
    B.ToolTip.text: tooltipText
    B.ToolTip.delay: 500
}

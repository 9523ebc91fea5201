import QtQuick
import Larkspen.Theme

// A small usage ring with an icon; without a fraction an empty ring and a neutral icon.
Item {
    id: root
    property var fraction: undefined
    property string icon
    readonly property bool known: fraction !== undefined && fraction !== null && !isNaN(fraction)
    readonly property string fillRole: KitFormat.usageFillRole(known ? fraction : 0)
    readonly property color fill: !known ? Theme.status.neutral
                                : fillRole === "error" ? Theme.colors.error : Theme.status[fillRole]

    implicitWidth: 44
    implicitHeight: 44

    DonutCanvas {
        objectName: "usageRing"
        anchors.fill: parent
        fraction: root.known ? Math.max(0, Math.min(1, root.fraction)) : 0
        trackColor: Theme.tokens.trackWell
        fillColor: root.fill
        strokeWidth: 3.96
    }
    AppIcon {
        objectName: "usageRingIcon"
        anchors.centerIn: parent
        glyph: root.icon
        size: 18
        color: root.fill
    }
}

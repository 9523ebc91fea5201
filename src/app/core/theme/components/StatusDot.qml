import QtQuick
import Larkspen.Theme

// The 8 px online/offline dot; on a hero card it takes the fixed hero colours.
Item {
    id: root
    property bool online: true
    property bool glow: false
    property real size: 8
    property bool onHero: false
    readonly property color dotColor: onHero ? (online ? Theme.tokens.heroDotOnline : Theme.tokens.heroDotOffline)
                                             : (online ? Theme.status.online : Theme.status.offline)

    implicitWidth: size
    implicitHeight: size

    // Glow: the same colour at 25 %, spread 3, no blur.
    Rectangle {
        visible: root.glow
        anchors.centerIn: parent
        width: root.size + 6
        height: width
        radius: width / 2
        color: Theme.withAlpha(root.dotColor, 0.25)
    }
    Rectangle {
        objectName: "dot"
        anchors.fill: parent
        radius: width / 2
        color: root.dotColor
    }
}

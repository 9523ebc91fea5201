import QtQuick
import Larkspen.Theme

// A count badge: nothing below 1, "99+" from 100.
Rectangle {
    id: root
    property int count: 0
    readonly property string label: Theme.badgeTextOf(count)

    visible: label !== ""
    implicitWidth: label === "" ? 0 : Math.max(16, badgeText.implicitWidth + 8)
    implicitHeight: label === "" ? 0 : badgeText.implicitHeight + 2
    radius: height / 2
    color: Theme.status.badge

    AppText {
        id: badgeText
        anchors.centerIn: parent
        text: root.label
        textStyle: Theme.text.labelSmall
        weight: 700
        color: Theme.colors.onError
    }
}

import QtQuick
import Larkspen.Theme
import Larkspen.Dashboard

// The scroller's page dots: none for one page; the current one long and primary.
Row {
    id: root
    property int count: 0
    property int current: 0

    visible: count > 1
    spacing: 6
    height: visible ? 5 : 0

    Repeater {
        model: root.count > 1 ? root.count : 0
        Rectangle {
            required property int index
            objectName: "device-scroller-dot-" + index
            height: 5
            radius: 2.5
            width: index === root.current ? 14 : 5
            color: index === root.current ? Theme.colors.primary : Theme.status.inactive
            Behavior on width { NumberAnimation { duration: 120 } }
        }
    }
}

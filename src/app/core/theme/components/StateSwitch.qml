import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Basic as B
import Larkspen.Theme

// A switch that shows a state it does not own: `on` is the state, a click only asks
// for the other position (`toggleRequested`) and the switch stays where it was until
// the state changes. Qt Quick's Switch flips `checked` on a click itself, which ends
// a binding to the state, so the binding is put back after every toggle.
// `interactive: false` disables it while `tooltip` still shows on hover.
Item {
    id: root
    property bool on: false
    property bool interactive: true
    property string tooltip
    readonly property alias control: control
    signal toggleRequested(bool wanted)

    // The track alone: the stock switch leaves room for a label.
    implicitWidth: control.indicator ? control.indicator.width + control.leftPadding + control.rightPadding
                                     : control.implicitWidth
    implicitHeight: control.implicitHeight

    Switch {
        id: control
        objectName: root.objectName !== "" ? root.objectName + "-control" : ""
        anchors.fill: parent
        enabled: root.interactive
        opacity: root.interactive ? 1 : 0.38
        checked: root.on
        onToggled: {
            const wanted = control.checked;
            control.checked = Qt.binding(function() { return root.on; });
            root.toggleRequested(wanted);
        }
    }

    HoverHandler {
        id: hover
        enabled: root.tooltip !== ""
    }
    B.ToolTip.visible: hover.hovered && root.tooltip !== ""
    B.ToolTip.text: root.tooltip
    B.ToolTip.delay: 500
}

import QtQuick
import QtQuick.Templates as T
import Larkspen.Theme

// Stock switches: white thumb; track primary when on, the fixed off-track colour
// otherwise; no track outline.
T.Switch {
    id: control
    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            implicitContentWidth + leftPadding + rightPadding + (indicator ? indicator.width + spacing : 0))
    implicitHeight: 44
    spacing: 12
    hoverEnabled: true
    font: Theme.text.bodyMedium.font

    indicator: Rectangle {
        objectName: "switchTrack"
        x: control.leftPadding
        y: (control.height - height) / 2
        width: 52
        height: 32
        radius: 16
        color: control.checked ? Theme.colors.primary : Theme.tokens.switchTrackOff
        Behavior on color { ColorAnimation { duration: Theme.fast } }
        Rectangle {
            objectName: "switchThumb"
            width: 24
            height: 24
            radius: 12
            y: 4
            x: control.checked ? parent.width - width - 4 : 4
            color: Theme.tokens.white
            Behavior on x { NumberAnimation { duration: Theme.fast; easing.type: Easing.OutCubic } }
        }
    }
    FocusRing {
        shown: control.visualFocus
        target: control.indicator
        cornerRadius: 16
    }
    contentItem: Text {
        leftPadding: control.indicator.width + control.spacing
        text: control.text
        textFormat: Text.PlainText
        font: control.font
        color: Theme.colors.onSurface
        verticalAlignment: Text.AlignVCenter
    }
}

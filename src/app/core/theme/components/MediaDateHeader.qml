import QtQuick
import Larkspen.Theme

// The heading over a day's photos: upper-cased, muted, Lato black; 12 px in the
// desktop layout, 11 px below it.
AppText {
    id: root
    property string label
    readonly property bool desktop: Kit.isDesktop(Window.width)
    text: label.toUpperCase()
    color: Theme.status.muted
    font: {
        const f = Theme.fontOf(Theme.text.labelSmall, Font.Black)
        f.family = Theme.fontFamily
        f.pixelSize = desktop ? 12 : 11
        return f
    }
    lineHeight: Math.round((desktop ? 12 : 11) * 1.3)
}

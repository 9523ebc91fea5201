import QtQuick
import Larkspen.Theme

// One shimmering placeholder bar: a horizontal gradient (track, highlight, track at
// 0.1, 0.5, 0.9) shifted by (2t - 1) box widths, so the highlight band sweeps once
// across the box per period and the rest shows the track colour.
Rectangle {
    id: root
    property real phase: 0
    readonly property real shift: 2 * phase - 1
    readonly property real highlightCentre: (shift + 0.5) * width
    // Theme reads undefined while the page is torn down.
    readonly property color track: Theme.tokens ? Theme.tokens.trackWell : "transparent"
    readonly property color highlight: Theme.tokens ? Theme.tokens.skeletonHighlight : "transparent"

    // The shifted gradient's colour at a fraction of the box width.
    function colorAt(p) {
        const k1 = 0.1 + shift, k2 = 0.5 + shift, k3 = 0.9 + shift
        if (p <= k1 || p >= k3) return track
        if (p <= k2) return Theme.mix(track, highlight, (p - k1) / 0.4)
        return Theme.mix(highlight, track, (p - k2) / 0.4)
    }
    function clamp01(p) { return Math.max(0, Math.min(1, p)) }

    gradient: Gradient {
        orientation: Gradient.Horizontal
        GradientStop { position: 0; color: root.colorAt(0) }
        GradientStop { position: root.clamp01(0.1 + root.shift); color: root.colorAt(root.clamp01(0.1 + root.shift)) }
        GradientStop { position: root.clamp01(0.5 + root.shift); color: root.colorAt(root.clamp01(0.5 + root.shift)) }
        GradientStop { position: root.clamp01(0.9 + root.shift); color: root.colorAt(root.clamp01(0.9 + root.shift)) }
        GradientStop { position: 1; color: root.colorAt(1) }
    }
}

import QtQuick
import Larkspen.Theme

// Text whose digits all take the widest digit's advance (tabular figures), so
// changing numbers do not shift. Qt 6.4 has no font-feature API for "tnum".
Row {
    id: root
    property string text
    property var textStyle: Theme.text.bodyMedium
    property int weight: -1
    property color color: Theme.colors.onSurface

    readonly property font resolvedFont: Theme.fontOf(textStyle, weight)
    readonly property real digitWidth: {
        let w = 0
        for (let d = 0; d < 10; ++d)
            w = Math.max(w, metrics.advanceWidth(String(d)))
        return Math.ceil(w * 100) / 100
    }

    FontMetrics {
        id: metrics
        font: root.resolvedFont
    }

    Repeater {
        model: root.text.length
        Text {
            required property int index
            readonly property string ch: root.text.charAt(index)
            readonly property bool digit: ch >= "0" && ch <= "9"
            text: ch
            textFormat: Text.PlainText
            font: root.resolvedFont
            lineHeightMode: Text.FixedHeight
            lineHeight: Math.round(root.textStyle.size * root.textStyle.lineHeight)
            verticalAlignment: Text.AlignVCenter
            color: root.color
            // Not its own implicitWidth: a Text's implicit width follows its width, and
            // the loop leaves Qt 6.4's binding of "width" notifying freed observers.
            width: digit ? root.digitWidth : metrics.advanceWidth(ch)
            horizontalAlignment: Text.AlignHCenter
        }
    }
}

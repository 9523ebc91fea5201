import QtQuick
import Larkspen.Theme

// The kit's text: always plain text (outside text must never render as markup),
// styled from the type scale.
Text {
    property var textStyle: Theme.text.bodyMedium
    property int weight: -1

    textFormat: Text.PlainText
    font: Theme.fontOf(textStyle, weight)
    lineHeightMode: Text.FixedHeight
    lineHeight: Math.round(textStyle.size * textStyle.lineHeight)
    color: Theme.colors.onSurface
    verticalAlignment: Text.AlignVCenter
}

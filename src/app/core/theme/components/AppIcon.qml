import QtQuick
import Larkspen.Theme

// A Material icon by name; "_rounded" and "_outlined" pick those families.
Text {
    property string glyph
    property real size: 24

    width: size
    height: size
    text: Theme.iconGlyph(glyph)
    textFormat: Text.PlainText
    font.family: Theme.iconFamily(glyph)
    font.pixelSize: size
    horizontalAlignment: Text.AlignHCenter
    verticalAlignment: Text.AlignVCenter
    color: Theme.colors.onSurfaceVariant
}

import QtQuick
import Larkspen.Theme

// Explains the asterisk of sample values.
AppText {
    text: "* = mock value, not real"
    textStyle: Theme.text.labelSmall
    color: Theme.colors.onSurfaceVariant
}

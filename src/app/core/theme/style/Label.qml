import QtQuick
import QtQuick.Templates as T
import Larkspen.Theme

// Stock labels show plain text unless a screen says otherwise: outside text must
// never render as markup.
T.Label {
    textFormat: Text.PlainText
    font: Theme.text.bodyMedium.font
    color: Theme.colors.onSurface
    linkColor: Theme.colors.primary
}

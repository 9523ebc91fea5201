import QtQuick
import Larkspen.Theme

// A sample figure, marked with an asterisk.
Row {
    id: root
    property string text
    property var textStyle: Theme.text.bodyMedium
    property color color: Theme.colors.onSurface

    AppText {
        text: root.text
        textStyle: root.textStyle
        color: root.color
    }
    AppText {
        text: "*"
        textStyle: root.textStyle
        weight: 700
        color: Theme.colors.tertiary
    }
}

import QtQuick
import Larkspen.Theme

// A shadow sample: a 96 x 64 surface box with the given shadows and its label.
Column {
    id: root
    property var shadows: []
    property string label
    spacing: 10

    ShadowBox {
        width: 96
        height: 64
        radius: 12
        color: Theme.colors.surface
        borderColor: Theme.colors.outlineVariant
        borderWidth: 1
        shadows: root.shadows
    }
    AppText {
        width: 96
        text: root.label
        textStyle: Theme.text.labelMedium
        color: Theme.colors.onSurfaceVariant
        horizontalAlignment: Text.AlignHCenter
    }
}

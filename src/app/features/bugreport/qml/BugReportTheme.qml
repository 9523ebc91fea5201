import QtQuick
import Larkspen.Theme

// The reporter's own look, taken from the application theme (it follows light and
// dark with it), with fixed metrics.
QtObject {
    readonly property color surfaceColor: Theme.colors.surface
    readonly property color textColor: Theme.colors.onSurface
    // The theme's own fallbacks: surface, on-surface and opaque black where unset.
    readonly property color raisedSurfaceColor: Theme.colors.surfaceContainerHighest
    readonly property color mutedTextColor: Theme.colors.onSurfaceVariant
    readonly property color accentColor: Theme.colors.primary
    readonly property color onAccentColor: Theme.colors.onPrimary
    readonly property color outlineColor: Theme.colors.outline
    readonly property color errorColor: Theme.colors.error
    readonly property color scrimColor: Theme.colors.scrim
    readonly property var titleStyle: Theme.text.titleMedium
    readonly property var bodyStyle: Theme.text.bodyMedium
    readonly property var labelStyle: Theme.text.labelLarge

    readonly property real sheetRadius: 8
    readonly property real padding: 16
    readonly property real controlRadius: 6
    readonly property real gap: 8
    readonly property real iconSize: 24
    readonly property real tabWidth: 44
    readonly property real tabHeight: 18
    readonly property real sheetMaxWidth: 560
    readonly property real thumbnailSize: 96
}

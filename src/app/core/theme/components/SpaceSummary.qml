import QtQuick
import Larkspen.Theme

// Whether a planned backup fits on its drive, in one sentence.
Row {
    id: root
    property real neededBytes: 0
    property real freeBytes: 0
    property string destination
    property int unknownSizeCount: 0
    property bool mock: false
    readonly property bool fits: KitFormat.spaceFits(neededBytes, freeBytes)
    readonly property string message: KitFormat.spaceSummaryText(neededBytes, freeBytes, destination, unknownSizeCount)
    readonly property color messageColor: fits ? Theme.colors.onSurface : Theme.colors.error

    spacing: 8
    AppIcon {
        objectName: "spaceGlyph"
        glyph: root.fits ? "check_circle_rounded" : "warning_amber_rounded"
        size: 20
        color: root.fits ? Theme.status.success : Theme.colors.error
    }
    AppText {
        objectName: "spaceMessage"
        visible: !root.mock
        width: root.width - 28
        text: root.message
        textStyle: Theme.text.bodyMedium
        color: root.messageColor
        wrapMode: Text.Wrap
    }
    MockValue {
        visible: root.mock
        text: root.message
        textStyle: Theme.text.bodyMedium
        color: root.messageColor
    }
}

import QtQuick
import Larkspen.Theme

// The coloured glyph of a file's kind on a tinted square; `encrypted` adds the lock
// badge over the bottom-right corner. Set `entry` (a fileEntry) to take folder,
// MIME type, name and encryption from it.
Item {
    id: root
    property var entry: undefined
    property bool folder: false
    property string mimeType
    property string name
    property real size: 40
    property real iconSize: 24
    property bool encrypted: false
    readonly property bool fromEntry: entry !== undefined && entry !== null
    readonly property var kind: FileKit.iconOf(fromEntry ? entry.isFolder : folder, fromEntry ? entry.mimeType : mimeType,
                                               fromEntry ? entry.name : name)
    readonly property bool badged: fromEntry ? entry.encrypted : encrypted

    implicitWidth: size
    implicitHeight: size

    Rectangle {
        objectName: "fileTypeIconBox"
        width: root.size
        height: root.size
        radius: 6
        color: Theme.withAlpha(root.kind.color, 0.15)
        AppIcon {
            objectName: "fileTypeGlyph"
            anchors.centerIn: parent
            glyph: root.kind.glyph
            size: root.iconSize
            color: root.kind.color
        }
    }

    Rectangle {
        id: badge
        objectName: "fileTypeLockBadge"
        readonly property real d: 0.42 * root.size
        visible: root.badged
        width: d
        height: d
        radius: d / 2
        x: root.size - d + 0.2 * d
        y: root.size - d + 0.2 * d
        color: Theme.tokens.lockBadge
        border.width: 1.5
        border.color: Theme.colors.background
        AppIcon {
            anchors.centerIn: parent
            glyph: "lock_rounded"
            size: 0.6 * badge.d
            color: Theme.tokens.white
        }
    }
}

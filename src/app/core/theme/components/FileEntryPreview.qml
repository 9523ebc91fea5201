import QtQuick
import Larkspen.Theme

// The picture of a file or folder in a row (variant "list": exactly 40 x 40, 200-px
// thumbnails) or a tile ("grid": fills its parent, 400-px thumbnails). The NAS is
// asked only for indexed, unencrypted images and videos (never for folders); an
// image goes thumbnail -> whole file -> glyph, one step at the end of each failing
// frame; the step belongs to the entry id, so a delegate reused for another entry
// starts over. Videos never fall back to their content.
Item {
    id: root
    property var entry
    property string variant: "list"
    property var client: null
    property string cacheScope
    // Corners of the picture: 6 in a row; a grid tile rounds only the top to its frame.
    property real pictureRadius: list ? 6 : 0
    property real pictureBottomRadius: -1
    readonly property bool list: variant === "list"
    readonly property string entryId: entry ? entry.id : ""
    readonly property bool asksNas: !!entry && FileKit.usesThumbnailApi(entry)
    readonly property bool image: asksNas && FileKit.isImage(entry)
    // 0 thumbnail, 1 whole file, 2 or more glyph (images only).
    property int phase: 0
    onEntryIdChanged: phase = 0
    readonly property bool glyphOnly: !asksNas || (image && phase >= 2)
    readonly property string picturePath: glyphOnly ? ""
                                        : (image && phase === 1) ? FileKit.contentPath(entryId)
                                        : FileKit.thumbnailPath(entryId, list ? 200 : 400)

    implicitWidth: list ? 40 : 0
    implicitHeight: list ? 40 : 0
    width: list ? 40 : (parent ? parent.width : 0)
    height: list ? 40 : (parent ? parent.height : 0)

    FileTypeIcon {
        objectName: "previewGlyph"
        visible: root.glyphOnly
        anchors.centerIn: parent
        entry: root.entry
    }

    AuthImage {
        id: picture
        objectName: "previewImage"
        visible: !root.glyphOnly
        anchors.fill: parent
        path: root.picturePath
        revision: root.entry ? root.entry.cacheRevision : ""
        fit: AuthImageView.Cover
        client: root.client
        cacheScope: root.cacheScope
        radius: root.pictureRadius
        bottomRadius: root.pictureBottomRadius
        fallback: root.image ? advanceStep : videoGlyph
    }

    Component {
        id: advanceStep
        ImagePhaseAdvance {
            property string forEntry
            Component.onCompleted: forEntry = root.entryId
            onAdvance: if (forEntry === root.entryId) root.phase = root.phase + 1
        }
    }
    Component {
        id: videoGlyph
        FileTypeIcon { entry: root.entry }
    }
}

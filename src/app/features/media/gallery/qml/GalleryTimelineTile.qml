import QtQuick
import Larkspen.Theme
import Larkspen.Media.Gallery

// One tile of the timeline: a camera raw file shows the NAS thumbnail (the raw
// placeholder when it fails), every other file its grid preview, both through the
// chosen NAS's client. A motion photo or a video carries its badge; the heart is a
// button unless the user is a guest there (the flag still shows). A long press (the
// mouse too) never also taps.
MediaTile {
    id: tile
    property var tileData: ({})
    property var client: null
    property string cacheScope
    property bool guest: false
    // The media tabs: their class's badge, and a heart only where one belongs.
    property string fixedBadge
    property bool hearts: true
    signal open(string fileId)
    signal playMotion(string fileId)
    signal showExif(string fileId)
    signal heart(string fileId)
    readonly property bool motion: (tileData.motionFileId || "") !== ""

    objectName: "media-tile-" + (tileData.id || "")
    label: tileData.name || ""
    badge: fixedBadge !== "" ? fixedBadge : motion ? "motion_photos_on" : (tileData.isVideo ? "play_circle" : "")
    favourite: !hearts || tileData.isAudio ? undefined : tileData.favourite === true
    togglesFavourite: !guest
    longPresses: true
    image: tileData.isRaw ? rawPicture : preview

    onTapped: tile.open(tileData.id)
    onLongPressed: motion ? tile.playMotion(tileData.motionFileId) : tile.showExif(tileData.id)
    onToggleFavourite: tile.heart(tileData.id)

    Component {
        id: rawPicture
        AuthImage {
            objectName: "media-tile-raw"
            path: FileKit.thumbnailPath(tile.tileData.id || "", 400)
            revision: tile.tileData.cacheRevision || ""
            fit: AuthImageView.Cover
            client: tile.client
            cacheScope: tile.cacheScope
            fallback: Component { RawPlaceholderIcon { objectName: "media-tile-raw-placeholder" } }
        }
    }
    Component {
        id: preview
        FileEntryPreview {
            objectName: "media-tile-preview"
            entry: tile.tileData.entry
            variant: "grid"
            client: tile.client
            cacheScope: tile.cacheScope
        }
    }
}

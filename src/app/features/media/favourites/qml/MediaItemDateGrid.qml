import QtQuick
import Larkspen.Theme
import Larkspen.Media.Gallery
import Larkspen.Media.Favourites

// A day-grouped grid of a paged item list with pinned day headers: video and audio
// badges, hearts on everything but audio (pressable only with `hearts`), paging near
// the end, the offset kept under `scrollKey`.
MediaDateGridList {
    id: grid
    property var pages: null
    property var client: null
    property string cacheScope
    property bool hearts: true
    signal open(string fileId)
    signal heart(string fileId)

    rows: MediaItemRows { pages: grid.pages }
    hasMore: grid.pages ? grid.pages.hasMore : false
    onLoadMore: grid.pages.requestMore()
    tile: GalleryTimelineTile {
        client: grid.client
        cacheScope: grid.cacheScope
        guest: !grid.hearts
        fixedBadge: tileData.isAudio ? "music_note" : tileData.isVideo ? "play_arrow" : ""
        onOpen: id => grid.open(id)
        onHeart: id => grid.heart(id)
    }
}

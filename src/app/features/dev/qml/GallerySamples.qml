pragma Singleton
import QtQuick
import Larkspen.Theme

// Sample pictures of the gallery, drawn into the picture cache under the "gallery"
// scope so that nothing asks a NAS for them.
QtObject {
    // The gradients of the samples, from theme colours.
    readonly property var tints: [
        [Theme.colors.primary, Theme.colors.tertiary],
        [Theme.status.info, Theme.status.success],
        [Theme.status.warning, Theme.colors.error],
        [Theme.colors.secondary, Theme.colors.primaryContainer]
    ]

    // Seeds the picture of a path (with a file's revision, when given) and gives the path.
    function picture(id, path, tint, revision) {
        const pair = tints[tint % tints.length]
        FileKit.seedSamplePicture("gallery", path, revision || "", pair[0], pair[1])
        return path
    }
    // A sample photo entry whose list and grid thumbnails are seeded.
    function photo(id, name, tint) {
        const entry = FileKit.entryFromJson({ id: id, name: name, mime_type: "image/jpeg", checksum: "sample",
                                              size_bytes: 3145728, updated_at: "2024-03-02T10:00:00Z" })
        picture(id, FileKit.thumbnailPath(id, 200), tint, entry.cacheRevision)
        picture(id, FileKit.thumbnailPath(id, 400), tint, entry.cacheRevision)
        return entry
    }
}

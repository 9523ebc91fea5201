#pragma once

#include <QColor>
#include <QString>

#include "core/files/file_entry.h"

namespace lk {

// The kinds of file the type icon tells apart, in the order its rules are tried.
enum class FileKind { folder, pdf, image, video, audio, code, other };

// The text after the last ".", lower-cased; a name without a dot is its own extension.
QString fileExtensionOf(const QString& name);
// First matching rule: folder; PDF; image; video; audio; text and code; any other.
FileKind fileKindOf(EntryType type, const QString& mimeType, const QString& name);
// The Material glyph and the kind's colour (the same in both modes).
QString fileKindGlyph(FileKind kind);
QColor fileKindColor(FileKind kind);

// A file whose MIME type is image/* or whose extension is jpg, jpeg, png, gif, webp.
bool fileEntryIsImage(const FileEntry& entry);
// Whether the NAS may be asked for a thumbnail: a file, not encrypted, indexed
// (thumbReady), and an image or a video by MIME type (never by extension).
bool fileEntryUsesThumbnailApi(const FileEntry& entry);
// Request paths of a file's thumbnail and content. The id is percent-encoded, so an
// id from the NAS never reaches another path or query; an id that cannot be one path
// segment ("", ".", "..") gives no path at all (a picture of it shows nothing).
QString fileThumbnailPath(const QString& id, int size);
QString fileContentPath(const QString& id);

// The second line of a file row: "1.2 MB · 2024-03-07", a folder's date alone.
QString fileSubtitle(const FileEntry& entry);

}  // namespace lk

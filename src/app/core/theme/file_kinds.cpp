/*
 * Sorts files into kinds and supplies what a file row shows for them: glyph, colour, subtitle and
 * the API paths of content and thumbnail. The kind is worked out once from entry type, MIME type
 * and name, and the glyph and colour are then looked up from it. The image and thumbnail checks
 * read the entry directly and follow slightly different rules from fileKindOf, so a change to one
 * does not reach the other.
 */
#include "core/theme/file_kinds.h"

#include "core/files/file_format.h"
#include "core/http/http_request.h"
#include "core/theme/app_colors.h"

namespace lk {

namespace {
bool oneOf(const QString& extension, std::initializer_list<const char*> list) {
  // The comparison is case-sensitive; callers pass extensions that fileExtensionOf has already
  // lower-cased.
  for (const char* e : list)
    if (extension == QLatin1String(e)) return true;
  return false;
}

bool imageExtension(const QString& extension) { return oneOf(extension, {"jpg", "jpeg", "png", "gif", "webp"}); }

// "/api/v1/files/<id>" and the rest; empty for an id that cannot be one segment.
QString filePath(const QString& id, const QString& rest) {
  // Refusing the id here gives callers an empty path rather than one that points at another route.
  if (!isPathSegment(id)) return {};
  return QStringLiteral("/api/v1/files/") + pathSegment(id) + rest;
}
}  // namespace

QString fileExtensionOf(const QString& name) {
  const qsizetype dot = name.lastIndexOf(u'.');
  // "a.tar.gz" gives "gz". A name without a dot counts as its own extension, so a file called
  // "json" is treated as code.
  return (dot < 0 ? name : name.mid(dot + 1)).toLower();
}

FileKind fileKindOf(EntryType type, const QString& mimeType, const QString& name) {
  // Tested before the name, so a folder called "trip.png" stays a folder.
  if (type == EntryType::folder) return FileKind::folder;
  const QString mime = mimeType.toLower();
  const QString ext = fileExtensionOf(name);
  // The first match wins: "a.pdf" sent as image/png is a PDF, while "a.json" sent as image/png is
  // an image.
  if (ext == QLatin1String("pdf") || mime == QLatin1String("application/pdf")) return FileKind::pdf;
  if (mime.startsWith(QLatin1String("image/")) || imageExtension(ext)) return FileKind::image;
  if (mime.startsWith(QLatin1String("video/")) || oneOf(ext, {"mp4", "mkv", "avi"})) return FileKind::video;
  if (mime.startsWith(QLatin1String("audio/")) || oneOf(ext, {"mp3", "wav", "ogg"})) return FileKind::audio;
  // The extensions catch formats whose MIME type is often not text/, such as application/json.
  if (mime.startsWith(QLatin1String("text/")) || oneOf(ext, {"yaml", "json", "xml", "dart", "js", "html", "css"}))
    return FileKind::code;
  return FileKind::other;
}

QString fileKindGlyph(FileKind kind) {
  switch (kind) {
    case FileKind::folder:
      return QStringLiteral("folder");
    case FileKind::pdf:
      return QStringLiteral("picture_as_pdf");
    case FileKind::image:
      return QStringLiteral("image");
    case FileKind::video:
      return QStringLiteral("play_circle_fill");
    case FileKind::audio:
      return QStringLiteral("audiotrack");
    case FileKind::code:
      return QStringLiteral("code");
    case FileKind::other:
      break;
  }
  return QStringLiteral("insert_drive_file");
}

QColor fileKindColor(FileKind kind) {
  switch (kind) {
    case FileKind::folder:
      return AppColors::fileFolder();
    case FileKind::pdf:
      return AppColors::filePdf();
    case FileKind::image:
      return AppColors::fileImage();
    case FileKind::video:
      return AppColors::fileVideo();
    case FileKind::audio:
      return AppColors::fileAudio();
    case FileKind::code:
      return AppColors::fileCode();
    case FileKind::other:
      break;
  }
  return AppColors::fileOther();
}

bool fileEntryIsImage(const FileEntry& entry) {
  if (entry.isFolder()) return false;
  // There is no PDF test first, so "a.pdf" with an image/ type is an image here although
  // fileKindOf calls it a PDF.
  return entry.mimeTypeText().toLower().startsWith(QLatin1String("image/")) ||
         imageExtension(fileExtensionOf(entry.name));
}

bool fileEntryUsesThumbnailApi(const FileEntry& entry) {
  if (entry.isFolder() || entry.encrypted() || !entry.thumbReady()) return false;
  // Images may qualify by extension, videos by MIME type alone: an "mkv" with a generic type is a
  // video to fileKindOf but gets no thumbnail here.
  return fileEntryIsImage(entry) || entry.mimeTypeText().toLower().startsWith(QLatin1String("video/"));
}

QString fileThumbnailPath(const QString& id, int size) {
  return filePath(id, QStringLiteral("/thumbnail?size=") + QString::number(size));
}

QString fileContentPath(const QString& id) { return filePath(id, QStringLiteral("/content")); }

QString fileSubtitle(const FileEntry& entry) {
  // Folders show the date alone, without a size.
  if (entry.isFolder()) return entry.updatedDate();
  return formatBytes(entry.sizeBytes) + QStringLiteral(" \u00b7 ") + entry.updatedDate();
}

}  // namespace lk

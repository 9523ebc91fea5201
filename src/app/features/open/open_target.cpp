/*
 * Decides how a file can be shown and under which MIME type it is handed on, from its stored MIME
 * type and its name's extension. Three fixed tables drive this: extension to kind, extension to
 * desktop MIME type, and the list of known types, from which the registered ones are taken. Each
 * is built on first use and then only read, so the references returned stay valid. The tables are
 * written out separately, so a new extension has to be considered for each of them.
 */
#include "features/open/open_target.h"

#include <QHash>

#include <utility>

namespace lk {

namespace {

QString lit(const char* text) { return QString::fromLatin1(text); }

// No extension stands in two groups; if one did, the later group would win, since insert replaces
// the value. The split is on single spaces, so a doubled space would add an empty key.
const QHash<QString, OpenKind>& kindByExtension() {
  static const QHash<QString, OpenKind> table = [] {
    QHash<QString, OpenKind> t;
    const std::pair<OpenKind, const char*> groups[] = {
        {OpenKind::image, "jpg jpeg png gif webp bmp heic heif avif"},
        {OpenKind::video, "mp4 mkv mov avi webm m4v mpg mpeg wmv"},
        {OpenKind::audio, "mp3 flac wav m4a aac ogg opus wma"},
        {OpenKind::pdf, "pdf"},
    };
    for (const auto& [kind, extensions] : groups)
      for (const QString& ext : lit(extensions).split(QLatin1Char(' '))) t.insert(ext, kind);
    return t;
  }();
  return table;
}

// "mpg" and "mpeg" share video/mpeg, which is why these 18 rows give 17 distinct types in
// desktopOpenableMimes. Image extensions are absent, so images get no desktop MIME type.
const QList<std::pair<QString, QString>>& desktopMimeRows() {
  static const QList<std::pair<QString, QString>> rows = [] {
    const std::pair<const char*, const char*> raw[] = {
        {"mp4", "video/mp4"},      {"mkv", "video/x-matroska"}, {"mov", "video/quicktime"}, {"avi", "video/x-msvideo"},
        {"webm", "video/webm"},    {"m4v", "video/x-m4v"},      {"mpg", "video/mpeg"},      {"mpeg", "video/mpeg"},
        {"wmv", "video/x-ms-wmv"}, {"mp3", "audio/mpeg"},       {"flac", "audio/flac"},     {"wav", "audio/wav"},
        {"m4a", "audio/mp4"},      {"aac", "audio/aac"},        {"ogg", "audio/ogg"},       {"opus", "audio/opus"},
        {"wma", "audio/x-ms-wma"}, {"pdf", "application/pdf"},
    };
    QList<std::pair<QString, QString>> r;
    for (const auto& [ext, mime] : raw) r.append({lit(ext), lit(mime)});
    return r;
  }();
  return rows;
}

// The text after the name's last "."; none without a dot or when the dot is last.
std::optional<QString> lowerExtensionOf(const QString& name) {
  // "a.tar.gz" gives "gz" and ".pdf" gives "pdf", while "archive." gives none.
  const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
  if (dot < 0 || dot == name.size() - 1) return std::nullopt;
  return name.mid(dot + 1).toLower();
}

}  // namespace

// The lookup is case-sensitive and the keys are lower case, so "JPG" finds nothing; callers lower
// the text first.
std::optional<OpenKind> openKindForExtension(const QString& lowerExtension) {
  const auto it = kindByExtension().constFind(lowerExtension);
  if (it == kindByExtension().cend()) return std::nullopt;
  return *it;
}

std::optional<QString> desktopMimeForExtension(const QString& lowerExtension) {
  for (const auto& [ext, mime] : desktopMimeRows())
    if (ext == lowerExtension) return mime;
  return std::nullopt;
}

// Has three extensions fewer than kindByExtension: mpg, mpeg and wmv are missing here, though
// openKindFor still calls such files videos.
const QList<OpenTypeRow>& builtInOpenTypes() {
  static const QList<OpenTypeRow> rows = [] {
    struct Raw {
      const char* ext;
      OpenKind kind;
      const char* mime;
    };
    const Raw raw[] = {
        {"avif", OpenKind::image, "image/avif"},      {"bmp", OpenKind::image, "image/bmp"},
        {"gif", OpenKind::image, "image/gif"},        {"heic", OpenKind::image, "image/heic"},
        {"heif", OpenKind::image, "image/heif"},      {"jpeg", OpenKind::image, "image/jpeg"},
        {"jpg", OpenKind::image, "image/jpeg"},       {"png", OpenKind::image, "image/png"},
        {"webp", OpenKind::image, "image/webp"},      {"mp4", OpenKind::video, "video/mp4"},
        {"m4v", OpenKind::video, "video/x-m4v"},      {"mov", OpenKind::video, "video/quicktime"},
        {"mkv", OpenKind::video, "video/x-matroska"}, {"webm", OpenKind::video, "video/webm"},
        {"avi", OpenKind::video, "video/x-msvideo"},  {"aac", OpenKind::audio, "audio/aac"},
        {"flac", OpenKind::audio, "audio/flac"},      {"m4a", OpenKind::audio, "audio/mp4"},
        {"mp3", OpenKind::audio, "audio/mpeg"},       {"ogg", OpenKind::audio, "audio/ogg"},
        {"opus", OpenKind::audio, "audio/opus"},      {"wav", OpenKind::audio, "audio/wav"},
        {"wma", OpenKind::audio, "audio/x-ms-wma"},   {"pdf", OpenKind::pdf, "application/pdf"},
    };
    QList<OpenTypeRow> r;
    for (const Raw& row : raw) r.append({lit(row.ext), {row.kind, lit(row.mime)}});
    return r;
  }();
  return rows;
}

const QSet<QString>& desktopOpenableMimes() {
  static const QSet<QString> mimes = [] {
    QSet<QString> s;
    for (const auto& row : desktopMimeRows()) s.insert(row.second);
    return s;
  }();
  return mimes;
}

OpenKind openKindFor(const FileEntry& entry) {
  if (entry.isFolder()) return OpenKind::none;
  // Lowered because the comparisons below are case-sensitive; "Image/PNG" must count as an image.
  const QString mime = entry.mimeTypeText().toLower();
  if (mime == QLatin1String("application/pdf")) return OpenKind::pdf;
  if (mime.startsWith(QLatin1String("image/"))) return OpenKind::image;
  if (mime.startsWith(QLatin1String("video/"))) return OpenKind::video;
  if (mime.startsWith(QLatin1String("audio/"))) return OpenKind::audio;
  // Reached for any MIME type not matched above, not just an empty one: "a.mp3" stored as
  // text/plain is still audio. A match above wins over the name, so "x.pdf" stored as video/mp4 is
  // a video.
  const auto ext = lowerExtensionOf(entry.name);
  if (!ext) return OpenKind::none;
  return openKindForExtension(*ext).value_or(OpenKind::none);
}

std::optional<QString> desktopMimeFor(const FileEntry& entry) {
  const auto ext = lowerExtensionOf(entry.name);
  if (!ext) return std::nullopt;
  auto mime = desktopMimeForExtension(*ext);
  // The extension alone must not decide. "clip.mp4" stored as audio/mp4 is a video by name but
  // audio by type, so it gets none; stored as application/octet-stream, both sides say video and
  // it gets video/mp4.
  if (!mime || openKindForExtension(*ext) != openKindFor(entry)) return std::nullopt;
  return mime;
}

QString externalMimeFor(const FileEntry& entry) {
  const QString stored = entry.mimeTypeText();
  // application/octet-stream says nothing about the content, so it is treated like a missing type.
  // Lower case is used only for the comparison; the stored text is returned with its own case.
  if (!stored.isEmpty() && stored.toLower() != QLatin1String("application/octet-stream")) return stored;
  switch (openKindFor(entry)) {
    case OpenKind::image:
      return lit("image/*");
    case OpenKind::video:
      return lit("video/*");
    case OpenKind::audio:
      return lit("audio/*");
    case OpenKind::pdf:
      return lit("application/pdf");
    case OpenKind::none:
      break;
  }
  // Folders and files with an unknown or absent extension end here when no useful type is stored.
  return lit("*/*");
}

// The caller gets its own list and may change it without touching the shared table; the order of
// the remaining rows is kept.
QList<OpenTypeRow> registeredOpenTypesFor() {
  QList<OpenTypeRow> rows;
  for (const OpenTypeRow& row : builtInOpenTypes())
    if (row.type.kind != OpenKind::pdf) rows.append(row);
  return rows;
}

}  // namespace lk

#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <stdexcept>

#include "core/files/file_entry.h"

namespace lk {

// One caption of a subtitle file; times in microseconds from the start.
struct Caption {
  qint64 startUs = 0;
  qint64 endUs = 0;
  QString text;  // lines joined by "\n"
  bool operator==(const Caption&) const = default;
};

// A subtitle file that decodes but holds no caption.
class SubtitleFormatError : public std::runtime_error {
public:
  explicit SubtitleFormatError(const char* message) : std::runtime_error(message) {}
};

// The name before its last "." (a leading "." does not count): Film.en.srt → Film.en.
QString subtitleStem(const QString& name);

// The .vtt and .srt files of the folder that belong to the video: stem equal to the
// video's (case-insensitive) first, then stems that continue it with "."; each group
// ordered by lower-cased name.
QList<FileEntry> subtitlesFor(const FileEntry& video, const QList<FileEntry>& folderEntries);

// Malformed UTF-8 is replaced, one byte-order mark dropped; WebVTT for a ".vtt" name
// (any case), SubRip otherwise. Throws SubtitleFormatError "no captions in file".
QList<Caption> parseSubtitle(const QString& fileName, const QByteArray& bytes);

// The two formats on their own, over decoded text; malformed cues are skipped.
QList<Caption> parseWebVtt(const QString& text);
QList<Caption> parseSubRip(const QString& text);

// The first caption covering the position (both ends included), markup tags removed;
// empty when none does.
QString captionAt(const QList<Caption>& captions, qint64 positionUs);

}  // namespace lk

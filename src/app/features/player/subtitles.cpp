/*
 * Finds the subtitle files that belong to a video, parses them into timed captions, and looks up
 * the caption for a playback position. WebVTT and SubRip share one block parser and differ only in
 * whether comment-like blocks are skipped. The file name decides which is used: ".vtt" in any case
 * is WebVTT and everything else is read as SubRip. Times are kept in microseconds throughout, and
 * markup stays in the stored text until a caption is looked up.
 */
#include "features/player/subtitles.h"

#include <QRegularExpression>
#include <QStringList>

#include <algorithm>

namespace lk {

// A dot in first place does not start an extension, so ".srt" stays whole, while "Film.en.srt"
// gives "Film.en".
QString subtitleStem(const QString& name) {
  const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
  return dot > 0 ? name.left(dot) : name;
}

QList<FileEntry> subtitlesFor(const FileEntry& video, const QList<FileEntry>& folderEntries) {
  const QString key = subtitleStem(video.name).toLower();
  struct Kept {
    bool exact;
    QString lowerName;
    // Points into folderEntries, so nothing is copied until the order is settled; the list must
    // not change before then.
    const FileEntry* entry;
  };
  QList<Kept> kept;
  for (const FileEntry& entry : folderEntries) {
    if (entry.isFolder()) continue;
    const QString lower = entry.name.toLower();
    if (!lower.endsWith(QLatin1String(".vtt")) && !lower.endsWith(QLatin1String(".srt"))) continue;
    const QString stem = subtitleStem(lower);
    const bool exact = stem == key;
    // The dot after the key keeps other titles out: for "film", the stem "film.en" is accepted and
    // "film2" is not.
    if (!exact && !stem.startsWith(key + QLatin1Char('.'))) continue;
    kept.append({exact, lower, &entry});
  }
  // QString's < compares UTF-16 code units, not the locale's collation.
  std::stable_sort(kept.begin(), kept.end(), [](const Kept& a, const Kept& b) {
    if (a.exact != b.exact) return a.exact;
    return a.lowerName < b.lowerName;
  });
  QList<FileEntry> result;
  result.reserve(kept.size());
  for (const Kept& k : kept) result.append(*k.entry);
  return result;
}

namespace {

// [hh:]mm:ss[,.]mmm; a shorter fraction counts as its decimal value (".5" = 500 ms).
// At most nine digits of hours, so that the time in microseconds fits: a longer
// timing is a broken cue.
const QRegularExpression& timingPattern() {
  static const QRegularExpression pattern(QStringLiteral(
      R"(^\s*(?:(\d{1,9}):)?(\d{1,2}):(\d{1,2})(?:[,.](\d{1,3}))?\s*-->\s*(?:(\d{1,9}):)?(\d{1,2}):(\d{1,2})(?:[,.](\d{1,3}))?(?:\s.*)?$)"));
  return pattern;
}

// first is the group holding the hours, 1 for the start and 5 for the end; minutes, seconds and
// fraction are the three groups after it.
qint64 timestampUs(const QRegularExpressionMatch& match, int first) {
  const qint64 hours = match.captured(first).isEmpty() ? 0 : match.captured(first).toLongLong();
  const qint64 minutes = match.captured(first + 1).toLongLong();
  const qint64 seconds = match.captured(first + 2).toLongLong();
  // Padded on the right to three digits: "5" becomes "500", and a missing fraction becomes "000".
  QString fraction = match.captured(first + 3);
  while (fraction.size() < 3) fraction.append(QLatin1Char('0'));
  const qint64 millis = fraction.toLongLong();
  // For 1:02:03.5 this is 3723 s, then 3723500 ms, then 3723500000 microseconds.
  return (((hours * 60 + minutes) * 60 + seconds) * 1000 + millis) * 1000;
}

bool isWebVttSkippedBlock(const QString& firstLine) {
  for (const QLatin1String word : {QLatin1String("NOTE"), QLatin1String("STYLE"), QLatin1String("REGION")}) {
    if (firstLine == word) return true;
    // The keyword must end at a space, so a block starting with "NOTEBOOK" is not skipped.
    if (firstLine.startsWith(word) && firstLine.size() > word.size() && firstLine.at(word.size()).isSpace())
      return true;
  }
  return false;
}

// Both formats are blocks apart by blank lines: an optional id, the timing line, the
// text. What is not a cue (headers, notes, broken timings) is passed over.
QList<Caption> parseBlocks(const QString& text, bool webVtt) {
  QString normalised = text;
  // Must come before the lone "\r" step; otherwise each "\r\n" would become two line ends, and the
  // blank line between them would cut a cue off from its text.
  normalised.replace(QLatin1String("\r\n"), QLatin1String("\n"));
  normalised.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  const QStringList lines = normalised.split(QLatin1Char('\n'));

  QList<Caption> captions;
  qsizetype i = 0;
  while (i < lines.size()) {
    while (i < lines.size() && lines.at(i).trimmed().isEmpty()) ++i;
    QStringList block;
    while (i < lines.size() && !lines.at(i).trimmed().isEmpty()) block.append(lines.at(i++));
    if (block.isEmpty()) break;
    if (webVtt && isWebVttSkippedBlock(block.first())) continue;

    qsizetype timing = -1;
    // The timing can only be the first line or, after an id, the second; an arrow further down is
    // part of the text.
    for (qsizetype j = 0; j < block.size() && j < 2; ++j) {
      if (block.at(j).contains(QLatin1String("-->"))) {
        timing = j;
        break;
      }
    }
    if (timing < 0) continue;
    const QRegularExpressionMatch match = timingPattern().match(block.at(timing));
    if (!match.hasMatch()) continue;
    captions.append({timestampUs(match, 1), timestampUs(match, 5), block.mid(timing + 1).join(QLatin1Char('\n'))});
  }
  return captions;
}

}  // namespace

QList<Caption> parseWebVtt(const QString& text) { return parseBlocks(text, true); }

QList<Caption> parseSubRip(const QString& text) { return parseBlocks(text, false); }

QList<Caption> parseSubtitle(const QString& fileName, const QByteArray& bytes) {
  QString text = QString::fromUtf8(bytes);  // malformed sequences become U+FFFD
  // A byte order mark would otherwise stick to the first line and stop a timing or keyword there
  // from matching.
  if (text.startsWith(QChar(0xFEFF))) text.remove(0, 1);
  const QList<Caption> captions =
      fileName.toLower().endsWith(QLatin1String(".vtt")) ? parseWebVtt(text) : parseSubRip(text);
  // An empty result is thrown as an error, so the caller can report the file instead of selecting
  // a subtitle that shows nothing.
  if (captions.isEmpty()) throw SubtitleFormatError("no captions in file");
  return captions;
}

QString captionAt(const QList<Caption>& captions, qint64 positionUs) {
  static const QRegularExpression tag(QStringLiteral("<[^>]+>"));
  for (const Caption& caption : captions) {
    // Both ends are included and the first match in file order wins: with cues of 0 to 5 s and 5
    // to 8 s, position 5 s shows the first.
    if (caption.startUs <= positionUs && positionUs <= caption.endUs) {
      QString text = caption.text;
      return text.remove(tag);
    }
  }
  return {};
}

}  // namespace lk

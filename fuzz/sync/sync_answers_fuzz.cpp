// The NAS's folder-sync answers as the sync API client reads them; the first byte
// chooses the endpoint (folders, status, apply, manifest, index). Each reader refuses
// the text with JsonFormatError or gives values that keep the promises callers rely
// on: index entries keyed by their own path, their times as CardTime reads them,
// conflicts sorted by the original's path, each pairing a live copy with a live
// original of the same folder.
#include <QJsonValue>

#include <cstdlib>
#include <optional>

#include "core/utils/json/json_read.h"
#include "features/sync/sync_api_models.h"
#include "support/fuzz_support.h"

namespace {

using namespace lk;

void checkIndex(const QJsonObject& answer) {
  const sync_api::IndexAnswer index = sync_api::indexFromAnswer(answer);
  const SyncIndexResult result = sync_api::indexResultOf(index);
  if (result.entries.size() > index.entries.size()) std::abort();
  for (auto it = result.entries.constBegin(); it != result.entries.constEnd(); ++it)
    if (it.key() != it->path || it->nasMtime) std::abort();
  // Times read as CardTime reads them (the member "Mtime", else "mtime").
  const QJsonObject entries = answer.value(QStringLiteral("entries")).toObject();
  for (const sync_api::IndexAnswerEntry& one : index.entries) {
    const QJsonObject json = entries.value(one.entry.path).toObject();
    QJsonValue mtime = json.value(QStringLiteral("Mtime"));
    if (mtime.isUndefined() || mtime.isNull()) mtime = json.value(QStringLiteral("mtime"));
    const std::optional<CardTime> expected =
        mtime.isString() ? CardTime::tryParseKeepingZone(mtime.toString()) : std::nullopt;
    if (one.hasMtime != expected.has_value()) std::abort();
    if (expected && (one.entry.mtime.micros != expected->micros || one.entry.mtime.utc != expected->utc)) std::abort();
  }
  const CardTime now = CardTime::fromMicros(1714564800000000).toLocal();
  const QList<SyncConflict> conflicts = sync_api::conflictsOf(index, now);
  for (qsizetype i = 0; i < conflicts.size(); ++i) {
    const SyncConflict& c = conflicts[i];
    if (i > 0 && conflicts[i - 1].path > c.path) std::abort();
    const LocalIndexEntry original = result.entries.value(c.path);
    const LocalIndexEntry copy = result.entries.value(c.copyPath);
    if (!result.entries.contains(c.path) || !result.entries.contains(c.copyPath)) std::abort();
    if (original.deleted || copy.deleted || c.path == c.copyPath) std::abort();
    const qsizetype slash = c.copyPath.lastIndexOf(u'/');
    const std::optional<QString> name = sync_api::originalNameOf(c.copyPath.mid(slash + 1));
    if (!name || c.copyPath.left(slash + 1) + *name != c.path) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const QByteArray text = lk::fuzz::bytesOf(data + 1, size - 1);
  try {
    const QJsonObject answer = sync_api::answerObject(text);
    switch (data[0] % 5) {
      case 0:
        for (const SyncFolder& folder : sync_api::foldersFromAnswer(answer)) (void)folder;
        break;
      case 1: {
        const SyncStatus status = sync_api::statusFromAnswer(answer, CardTime());
        (void)folderStateOf(status);
        break;
      }
      case 2:
        (void)sync_api::applyResultFromAnswer(answer);
        break;
      case 3:
        for (const ChunkRef& chunk : sync_api::manifestFromAnswer(answer)) (void)chunk;
        break;
      default:
        checkIndex(answer);
        break;
    }
  } catch (const lk::JsonFormatError&) {
  }
  return 0;
}

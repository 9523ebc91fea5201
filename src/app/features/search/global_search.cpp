/*
 * Turns edits of a search field into delayed repository searches and publishes the outcome as one
 * state value. setQuery shows the new text at once and arms the timer; when that fires, run awaits
 * the repository and stores the hits. Both share a generation counter, by which run recognises an
 * answer that has been superseded and drops it. The free functions work out which folder limits a
 * search and which one a hit opens.
 */
#include "features/search/global_search.h"

#include <QStringList>

#include "core/bugreport/programming_error.h"
#include "core/api/api_exception.h"
#include "features/files/files_repository.h"

namespace lk {

QVariantList GlobalSearchState::resultsForQml() const {
  QVariantList out;
  out.reserve(results.size());
  for (const FileEntry& entry : results) out.append(QVariant::fromValue(entry));
  return out;
}

std::optional<QString> searchScopeFolderId(const QString& locationPath, const QString& currentFolderId) {
  // The closing slash counts: "/files/folder" can have a scope, "/files" alone has none.
  if (!locationPath.startsWith(QStringLiteral("/files/"))) return std::nullopt;
  if (currentFolderId.isEmpty() || currentFolderId == QStringLiteral("root")) return std::nullopt;
  return currentFolderId;
}

std::optional<QString> searchHitTarget(const FileEntry& hit) {
  if (hit.isFolder()) return hit.id;
  return hit.parentId;
}

GlobalSearchController::GlobalSearchController(RepositoryProvider repository, TimerSource& timers, QObject* parent)
    : QObject(parent), repository_(std::move(repository)), debounce_(timers) {}

GlobalSearchController::~GlobalSearchController() = default;

void GlobalSearchController::setQuery(const QString& text, const QString& folderId) {
  setQuery(text, folderId.isEmpty() ? std::nullopt : std::optional<QString>(folderId));
}

void GlobalSearchController::setQuery(const QString& text, std::optional<QString> folderId) {
  debounce_.stop();
  const QString trimmed = text.trimmed();
  if (trimmed.isEmpty()) {
    ++generation_;  // a search still running is dropped
    setState(GlobalSearchState{});
    return;
  }
  // Starting from the current state keeps the previous results on show while the new search waits
  // and runs.
  GlobalSearchState next = state_;
  next.searching = true;
  next.query = text;
  setState(std::move(next));
  debounce_.startSingleShot(kDebounceMs,
                            [this, trimmed, folderId = std::move(folderId)] { scope_.start(run(trimmed, folderId)); });
}

QCoro::Task<void> GlobalSearchController::run(QString text, std::optional<QString> folderId) {
  const int generation = ++generation_;
  QList<FileEntry> hits;
  try {
    // Held in a local so the repository lives through the await; without one, hits stays empty and
    // the search still ends.
    std::shared_ptr<FilesRepository> repository = repository_ ? repository_() : nullptr;
    if (repository) {
      QList<FileEntry> found = co_await scope_(repository->search(std::move(text), std::move(folderId)));
      hits = std::move(found);
    }
  } catch (...) {
    rethrowIfProgrammingError(QStringLiteral("search"));
    hits.clear();  // a failed search shows no results, never an error
  }
  // Checked after failures too, so a superseded run touches neither results nor searching.
  if (generation != generation_) co_return;
  // Copied after the await, so text typed meanwhile stays in query.
  GlobalSearchState next = state_;
  next.searching = false;
  next.results = std::move(hits);
  setState(std::move(next));
}

QString GlobalSearchController::scopeFor(const QString& locationPath, const QString& currentFolderId) const {
  return searchScopeFolderId(locationPath, currentFolderId).value_or(QString());
}

QString GlobalSearchController::targetOf(const QString& hitId, bool isFolder, const QString& parentId) const {
  FileEntry hit;
  hit.id = hitId;
  hit.type = isFolder ? EntryType::folder : EntryType::file;
  // An empty parent stays unset, so a file without one yields "".
  if (!parentId.isEmpty()) hit.parentId = parentId;
  return searchHitTarget(hit).value_or(QString());
}

void GlobalSearchController::setState(GlobalSearchState next) {
  state_ = std::move(next);
  emit stateChanged();
}

}  // namespace lk

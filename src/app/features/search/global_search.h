#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QVariantList>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "core/files/file_entry.h"
#include "core/utils/task_scope.h"
#include "core/utils/timer_source.h"

namespace lk {

class FilesRepository;

// The search as the overlay shows it.
struct GlobalSearchState {
  Q_GADGET
  Q_PROPERTY(QString query MEMBER query)
  Q_PROPERTY(QVariantList results READ resultsForQml)
  Q_PROPERTY(bool searching MEMBER searching)
  Q_PROPERTY(bool blank READ blank)

public:
  QString query;  // as typed, not trimmed
  QList<FileEntry> results;
  bool searching = false;

  bool blank() const { return query.trimmed().isEmpty(); }
  QVariantList resultsForQml() const;
};

// The folder that limits a search from this location: the browser's current folder
// on its folder pages (/files/…), "root" and "" meaning none; elsewhere none.
std::optional<QString> searchScopeFolderId(const QString& locationPath, const QString& currentFolderId);
// Where a hit leads: its own id for a folder, else its parent (none without one).
std::optional<QString> searchHitTarget(const FileEntry& hit);

// One for the container's life: each change of the field restarts a 300 ms wait,
// after which one search goes to the active NAS; only the newest search lands.
class GlobalSearchController : public QObject {
  Q_OBJECT
  Q_PROPERTY(lk::GlobalSearchState state READ state NOTIFY stateChanged)

public:
  static constexpr qint64 kDebounceMs = 300;
  using RepositoryProvider = std::function<std::shared_ptr<FilesRepository>()>;

  GlobalSearchController(RepositoryProvider repository, TimerSource& timers, QObject* parent = nullptr);
  ~GlobalSearchController() override;

  const GlobalSearchState& state() const { return state_; }
  // Every change of the field; an empty folder id means no scope.
  Q_INVOKABLE void setQuery(const QString& text, const QString& folderId = QString());
  void setQuery(const QString& text, std::optional<QString> folderId);
  // For QML: the overlay's scope from a location path and the browser's folder.
  Q_INVOKABLE QString scopeFor(const QString& locationPath, const QString& currentFolderId) const;
  // For QML: the folder id a hit leads to ("" for none).
  Q_INVOKABLE QString targetOf(const QString& hitId, bool isFolder, const QString& parentId) const;

signals:
  void stateChanged();

private:
  QCoro::Task<void> run(QString text, std::optional<QString> folderId);
  void setState(GlobalSearchState next);

  RepositoryProvider repository_;
  Timer debounce_;
  GlobalSearchState state_;
  int generation_ = 0;
  TaskScope scope_;
};

}  // namespace lk

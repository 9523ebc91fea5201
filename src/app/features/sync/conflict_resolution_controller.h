#pragma once

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QVariantList>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "core/utils/task_scope.h"
#include "features/sync/sync_api_models.h"

namespace lk {

class FilesRepository;
class NoticeQueue;
class SyncRepository;

// The conflicts of one NAS sync folder while its screen is shown: load, then settle
// each one (keep the original, use the copy, or decide later). Owned by the page; its
// busy and deferred sets go with it, and results that arrive after it closed show
// nothing.
class ConflictResolutionController : public QObject {
  Q_OBJECT
  // "loading", "error", "empty" or "data".
  Q_PROPERTY(QString status READ status NOTIFY changed)
  // {path, copyPath, copyName, thisLine, otherLine, busy, deferred}, sorted by path.
  Q_PROPERTY(QVariantList cards READ cards NOTIFY changed)

public:
  struct Deps {
    std::function<std::shared_ptr<SyncRepository>()> repository;
    std::function<std::shared_ptr<FilesRepository>()> files;
    // The sync agent's adoptConflictWinner (expected checksum, path, sync folder id).
    std::function<QCoro::Task<void>(QString, QString, QString)> adoptWinner;
    NoticeQueue* notices = nullptr;
  };
  static constexpr char kDecideLaterText[] = "You can decide later -- this conflict will stay in the list.";
  static constexpr char kResolveFailedText[] = "Something went wrong resolving this conflict. Please try again.";
  static constexpr char kNotFoundText[] = "That file could not be found on the NAS anymore. Try refreshing.";

  ConflictResolutionController(SyncFolder folder, Deps deps, QObject* parent = nullptr);

  // Loads on the first call only (the screen's first show).
  Q_INVOKABLE void start();
  Q_INVOKABLE void keepMine(const QString& copyPath) { resolve(copyPath, SyncConflictResolution::keepMine); }
  Q_INVOKABLE void keepTheirs(const QString& copyPath) { resolve(copyPath, SyncConflictResolution::keepTheirs); }
  Q_INVOKABLE void decideLater(const QString& copyPath) { resolve(copyPath, SyncConflictResolution::keepBoth); }
  void resolve(const QString& copyPath, SyncConflictResolution choice);

  QString status() const;
  QVariantList cards() const;
  const std::optional<QList<SyncConflict>>& conflicts() const { return conflicts_; }
  const QSet<QString>& busy() const { return busy_; }
  const QSet<QString>& deferred() const { return deferred_; }

  // "This version: 1.5 KB, edited 2024-05-01" and "Other version (name): ..., saved ...".
  static QString thisVersionLine(const SyncConflict& conflict);
  static QString otherVersionLine(const SyncConflict& conflict);

signals:
  void changed();

private:
  QCoro::Task<void> load();
  QCoro::Task<void> settle(SyncConflict conflict, SyncConflictResolution choice);
  QCoro::Task<QString> findCopyId(SyncConflict conflict);
  void failed(const QString& copyPath, const QString& text);

  SyncFolder folder_;
  Deps deps_;
  bool started_ = false;
  std::optional<QList<SyncConflict>> conflicts_;  // none while loading
  bool loadFailed_ = false;
  int run_ = 0;
  QSet<QString> busy_;
  QSet<QString> deferred_;
  TaskScope scope_;  // last
};

}  // namespace lk

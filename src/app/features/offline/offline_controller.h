#pragma once

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>

#include <qcoro/qcorotask.h>

#include "core/bugreport/log_entry.h"
#include "core/files/file_entry.h"
#include "core/network/client_link.h"
#include "core/utils/pending.h"
#include "core/utils/task_scope.h"
#include "features/offline/dirty_detector.h"
#include "features/offline/offline_models.h"
#include "features/offline/offline_sync.h"
#include "features/offline/offline_upload_queue.h"

namespace lk {

class FilesRepository;
class OfflineSettingsController;
class OfflineStore;
class OfflineUploadService;
class TimerSource;

// Pinning an end-to-end encrypted item.
class E2eeNotPinnableException : public std::runtime_error {
public:
  explicit E2eeNotPinnableException(QString name);
  const QString& name() const { return name_; }
  // "'<name>' is encrypted and can't be pinned for offline access yet"
  QString text() const { return QString::fromUtf8(what()); }

private:
  QString name_;
};

// A summary of the offline index for screens.
struct OfflineState {
  bool isRunning = false;
  std::optional<OfflineRunResult> lastRun;
  QHash<QString, OfflineEntryState> entryStates;
  QHash<QString, OfflineLocalState> localStates;
  QSet<QString> pinnedIds;

  bool operator==(const OfflineState&) const = default;
};

struct OfflineControllerDeps {
  OfflineStore* store = nullptr;                  // outlives the controller
  OfflineSettingsController* settings = nullptr;  // outlives the controller
  TimerSource* timers = nullptr;                  // pinnedAt, stamps
  // The current per-user root and the delete guard's root (the application-support
  // folder) of the cache folders.
  std::function<QCoro::Task<QString>()> appSupportRoot;
  QString guardRoot;
  // offlineResolveNasUrlProvider: a connection check, then the active URL; none when
  // it is empty.
  std::function<QCoro::Task<std::optional<QString>>()> resolveNasUrl;
  // The active NAS's file API; none: nothing runs.
  std::function<std::shared_ptr<FilesRepository>()> filesRepository;
  // The device's link as a drain reads it, at each call; empty: `other`.
  std::function<QCoro::Task<ClientLink>()> clientLink;
  // Follows the link's changes (the graph's ClientLinkMonitor); the link when the
  // controller is made (none: no value yet).
  std::function<void(QObject* context, std::function<void(ClientLink)> changed)> watchLink;
  std::function<std::optional<ClientLink>()> currentLink;
  // The background-save mandates' drain (drainAll); empty: nothing.
  std::function<QCoro::Task<void>()> drainMandates;
  // The log of the mandate drain's failure; empty: the app-wide log.
  std::function<void(const LogEntry&)> log;
  // Tests: the hasher of the checks (empty: sha256OfFile), a step just before a
  // download replaces a copy.
  OfflineFileHasher hasher;
  std::function<void()> beforeRename;
};

// The one entry point to offline files: pins, passes (one at a time; a trigger while
// one runs is dropped), saves of edits, re-checks and conflicts, and the index's
// summary. Passes also start when the link comes back after having been none.
class OfflineController : public QObject {
  Q_OBJECT
public:
  using Deps = OfflineControllerDeps;

  explicit OfflineController(Deps deps, QObject* parent = nullptr);
  ~OfflineController() override;

  const OfflineState& state() const { return state_; }

  // Throws E2eeNotPinnableException for an encrypted entry before anything is stored;
  // else stores the pin, refreshes the state and starts a pass (not awaited).
  QCoro::Task<void> pin(FileEntry entry);
  QCoro::Task<void> unpin(QString targetId);
  bool isPinned(const QString& id) const { return state_.pinnedIds.contains(id); }
  // One pass unless one runs; its failures reach the caller.
  QCoro::Task<void> runNow();
  // Drains the edited rows now through a queue of its own.
  QCoro::Task<UploadQueueResult> syncEditsNow(bool manual = false);
  // Checks one row for a local edit and uploads it when it is edited.
  QCoro::Task<void> recheckEntry(QString fileId);
  QCoro::Task<void> acknowledgeConflict(QString fileId);

  // The files screen's badge of an entry: "cached" or "waiting" while pinned, else
  // empty.
  QString badgeOf(const QString& id) const;

signals:
  void stateChanged();

private:
  struct Run;
  struct ForgetSave;

  QCoro::Task<void> firstRefresh();
  QCoro::Task<void> refresh();
  QCoro::Task<void> pass();
  QCoro::Task<void> drainMandatesOnReconnect();
  std::unique_ptr<OfflineUploadService> makeUploadService(std::shared_ptr<FilesRepository> files) const;
  void onLink(ClientLink next);
  void setState(OfflineState next);

  Deps deps_;
  OfflineState state_;
  std::optional<ClientLink> lastLink_;
  std::shared_ptr<Pending<void>> refreshed_ = Pending<void>::create();
  // The pass that runs now: it goes with the controller and ends at its next wait.
  std::unique_ptr<Run> run_;
  // The queues of the saves under way: they go with the controller too, so an upload
  // answered later never resumes into a store that went after it.
  std::map<quint64, std::unique_ptr<Run>> saves_;
  quint64 nextSave_ = 0;
  TaskScope scope_;
};

}  // namespace lk

#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QVariantList>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "core/tray/sync_pairs.h"
#include "core/utils/task_scope.h"
#include "features/sync/sync_api_models.h"
#include "features/sync/sync_models.h"

namespace lk {

class FileSyncPairStore;
class FilesRepository;
class FolderSyncAgent;
class SyncRepository;
class SyncThrottleStore;

// A stored pair as its card shows it.
struct SyncPairDisplay {
  SyncPair pair;
  QString displayName;
  std::optional<SyncFolder> folder;  // none: the active NAS does not list it
  bool operator==(const SyncPairDisplay&) const = default;
};

// An enabled NAS sync folder that no pair uses yet.
struct UnpairedFolder {
  SyncFolder folder;
  QString displayName;
  bool operator==(const UnpairedFolder&) const = default;
};

struct SyncPairsState {
  QList<SyncPairDisplay> pairs;    // in the store's order
  QList<UnpairedFolder> unpaired;  // in the NAS's order
  SyncThrottle throttle;
  bool operator==(const SyncPairsState&) const = default;
};

// This computer's sync pairs, the NAS folders ready to pair and the bandwidth limits.
// Built by the graph and kept for its life: every visit shows the last state, and only
// an operation (or the return from the picker) loads again. Failures of the operations
// are not caught here: they reach the guarded zone.
class SyncPairsController : public QObject {
  Q_OBJECT
  // "loading", "error" or "data".
  Q_PROPERTY(QString status READ status NOTIFY changed)
  Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY changed)
  // {id, displayName, localRoot, state, terminal, conflictCount, error, note, hasFolder,
  //  syncFolderId, folderFileId}, in the store's order.
  Q_PROPERTY(QVariantList pairs READ pairsForQml NOTIFY changed)
  // {id, fileId, displayName}, in the NAS's order.
  Q_PROPERTY(QVariantList unpaired READ unpairedForQml NOTIFY changed)
  Q_PROPERTY(qint64 uploadKBps READ uploadKBps NOTIFY changed)
  Q_PROPERTY(qint64 downloadKBps READ downloadKBps NOTIFY changed)

public:
  struct Deps {
    FileSyncPairStore* store = nullptr;       // outlives the controller
    SyncThrottleStore* throttle = nullptr;    // outlives the controller
    std::function<FolderSyncAgent&()> agent;  // the one agent, made on first use
    std::function<std::shared_ptr<SyncRepository>()> repository;
    std::function<std::shared_ptr<FilesRepository>()> files;
    std::function<std::optional<QString>()> nasDeviceId;
    std::function<qint64()> nowMicros;  // microseconds since the epoch
    // The system folder chooser with its accept text: the path, none when cancelled.
    std::function<QCoro::Task<std::optional<QString>>(QString)> pickDirectory;
  };
  static constexpr char kPairThisFolder[] = "Pair this folder";

  explicit SyncPairsController(Deps deps, QObject* parent = nullptr);

  // The first load: on the first call only.
  void start();

  QString status() const;
  QString errorMessage() const { return error_.value_or(QString()); }
  const std::optional<SyncPairsState>& data() const { return data_; }
  QVariantList pairsForQml() const;
  QVariantList unpairedForQml() const;
  qint64 uploadKBps() const { return data_ ? data_->throttle.uploadKBps : 0; }
  qint64 downloadKBps() const { return data_ ? data_->throttle.downloadKBps : 0; }

  // The load again; the old state stays while it runs.
  QCoro::Task<void> refresh();
  QCoro::Task<void> addPair(SyncFolder folder, QString localRoot);
  QCoro::Task<void> removePair(QString pairId);
  QCoro::Task<void> pause(QString pairId);
  QCoro::Task<void> resume(QString pairId);
  QCoro::Task<void> retryTerminal(QString pairId);
  QCoro::Task<void> saveThrottle(SyncThrottle throttle);
  // The chooser, then addPair with the chosen folder; nothing when cancelled.
  QCoro::Task<void> pairWithLocalFolder(SyncFolder folder);

  // What the page starts without awaiting.
  Q_INVOKABLE void reload() { scope_.start(refresh()); }
  Q_INVOKABLE void pairFolder(const QString& syncFolderId);
  Q_INVOKABLE void startPause(const QString& pairId) { scope_.start(pause(pairId)); }
  Q_INVOKABLE void startResume(const QString& pairId) { scope_.start(resume(pairId)); }
  Q_INVOKABLE void startRetry(const QString& pairId) { scope_.start(retryTerminal(pairId)); }
  Q_INVOKABLE void startRemove(const QString& pairId) { scope_.start(removePair(pairId)); }
  // Both fields' texts as typed.
  Q_INVOKABLE void saveLimits(const QString& upload, const QString& download);

  // A limit field's text: a whole number with an optional sign; anything else is 0.
  static qint64 limitFromText(const QString& text);

signals:
  void changed();

private:
  QCoro::Task<void> load();
  QCoro::Task<QString> nameOf(QString fileId);
  void publish(std::optional<SyncPairsState> data, std::optional<QString> error);

  Deps deps_;
  bool started_ = false;
  std::optional<SyncPairsState> data_;
  std::optional<QString> error_;
  int run_ = 0;
  TaskScope scope_;  // last
};

}  // namespace lk

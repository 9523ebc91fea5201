#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "core/api/api_exception.h"
#include "core/utils/task_scope.h"
#include "features/admin/backup/backup_admin_state.h"

namespace lk {

class SettingsRepository;

struct BackupAdminDeps {
  // The active NAS's settings repository, asked at each call (none: not connected).
  std::function<std::shared_ptr<SettingsRepository>()> repository;
  // The active NAS's device id (empty: none).
  std::function<QString()> activeNasId;
};

// The NAS's own backup configuration, runs and staged restore. Made once for the run
// and kept: it loads once (on the event-loop turn after it is made) and later visits
// show what it holds, unless the active NAS is another than the one it read
// (screenOpened). Loads may overlap; each one that ends writes what it read.
class BackupAdminController : public QObject {
  Q_OBJECT
  Q_PROPERTY(lk::BackupAdminState state READ state NOTIFY stateChanged)

public:
  static constexpr const char* kLoadFailed = "Could not load backup settings.";
  static constexpr const char* kPassphraseDenied = "Only the admin can set the backup passphrase.";
  static constexpr const char* kPathsDenied = "Only the admin can choose backup folders.";

  explicit BackupAdminController(BackupAdminDeps deps, QObject* parent = nullptr);
  ~BackupAdminController() override;

  const BackupAdminState& state() const { return state_; }

  // Reads the configuration, the runs and the staged restore at once.
  QCoro::Task<void> load();
  Q_INVOKABLE void requestLoad();
  // Each write clears the error first (not setBackupPaths), then re-reads what it
  // changed. Failures other than the NAS's reach the caller.
  QCoro::Task<bool> setDumpPassphrase(QString passphrase);
  // None when saved, else the text to show under the drive; the state keeps no error.
  QCoro::Task<std::optional<QString>> setBackupPaths(QString driveId, QStringList paths);
  QCoro::Task<bool> saveS3Config(QString accessKey, QString bucket, QString endpoint, QString region, QString secretKey,
                                 bool useSsl);
  QCoro::Task<void> clearS3Config();
  QCoro::Task<void> cancelStagedRestore();

  // The screen opens: a state read from another NAS than the active one is dropped
  // and read again (the screen shows its placeholder meanwhile).
  Q_INVOKABLE void screenOpened();

signals:
  void stateChanged();

private:
  enum class Reread { config, stagedRestore };
  enum class ErrorFirst { clear, keep };
  // The writes' common steps: clear the error (or keep it), send (`send` makes the
  // request's task from the repository), re-read with a GET and store only that. The
  // NAS's refusal comes back instead; other failures reach the caller.
  template <typename Send>
  QCoro::Task<std::optional<ApiException>> write(Send send, Reread reread, ErrorFirst errorFirst);
  void fail(const QString& error);
  void update(const BackupAdminChanges& changes);
  std::shared_ptr<SettingsRepository> repository() const;
  QString activeNasId() const;

  BackupAdminDeps deps_;
  BackupAdminState state_;
  bool firstLoadPosted_ = true;
  int loadsRunning_ = 0;
  QString loadingNasId_;  // the NAS the newest load reads
  TaskScope scope_;       // last: its coroutines end before the members go
};

}  // namespace lk

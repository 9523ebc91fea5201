#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "core/utils/controller_family.h"
#include "core/utils/task_scope.h"
#include "core/utils/timer_source.h"
#include "features/sharing/album_import_models.h"
#include "features/sharing/album_imports_list.h"

namespace lk {

class AlbumImportRepository;
class NoticeQueue;

// What the section and its password form take.
struct AlbumImportsSectionDeps {
  TimerSource* timers = nullptr;
  // The lists of jobs, one per active NAS URL; invalidated as a whole.
  ControllerFamily<QString, AlbumImportsList>* lists = nullptr;
  std::shared_ptr<AlbumImportRepository> repository;
  // The active NAS URL, read when it changed.
  std::function<QString()> activeUrl;
  NoticeQueue* notices = nullptr;
  // Pushes the file browser's route of a folder (the one a job saved into).
  std::function<void(QString folderId)> openFolder;
};

// What one job's row shows: texts, and which bar, lines and buttons it has.
QVariantMap albumImportRow(const AlbumImport& job);

// The submit of one job's album password, owned by the modal's body.
class AlbumPasswordForm : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool busy READ busy NOTIFY changed)
  Q_PROPERTY(QString errorText READ errorText NOTIFY changed)

public:
  AlbumPasswordForm(QString id, AlbumImportsSectionDeps deps, QObject* parent = nullptr);
  bool busy() const { return busy_; }
  const QString& errorText() const { return error_; }
  // Sends whatever it is given, the empty text included (the keyboard's submit).
  Q_INVOKABLE void submit(const QString& password);

signals:
  void changed();
  // The NAS took the password: the modal closes.
  void accepted();

private:
  QCoro::Task<void> run(QString password);

  QString id_;
  AlbumImportsSectionDeps deps_;
  bool busy_ = false;
  QString error_;
  TaskScope scope_;
};

// The album import jobs of the active NAS above the sharing tabs: it follows the
// progress events, the active NAS and that NAS's list while shown, polls every 10 s
// while a job works and reloads at most once a second on progress.
class AlbumImportsSection : public QObject {
  Q_OBJECT
  Q_PROPERTY(QVariantList rows READ rows NOTIFY rowsChanged)
  Q_PROPERTY(bool hasJobs READ hasJobs NOTIFY rowsChanged)

public:
  static constexpr qint64 kStalePollMs = 10'000;
  static constexpr qint64 kProgressGapMs = 1'000;

  explicit AlbumImportsSection(AlbumImportsSectionDeps deps, QObject* parent = nullptr);
  ~AlbumImportsSection() override;

  QVariantList rows() const;
  bool hasJobs() const { return shown_ && !shown_->isEmpty(); }
  bool anyActive() const { return anyActive_; }
  bool stalePollArmed() const { return stalePoll_ != 0; }
  bool progressTimerArmed() const { return progressTimer_ != 0; }
  const QString& url() const { return url_; }

  // Kept while the section is shown (the event stream's listening).
  void holdWhileShown(std::shared_ptr<void> hold) { hold_ = std::move(hold); }

  // The sources it follows.
  void progressEvent();
  void activeUrlChanged();

  Q_INVOKABLE void pause(const QString& id);
  Q_INVOKABLE void resume(const QString& id);
  Q_INVOKABLE void cancel(const QString& id);
  // "Try again" and "Retry" both ask the NAS to retry the job.
  Q_INVOKABLE void retryFailed(const QString& id);
  Q_INVOKABLE void openFolder(const QString& id);
  // The password form of a job, owned by owner (the modal's body).
  Q_INVOKABLE lk::AlbumPasswordForm* passwordForm(const QString& id, QObject* owner);

signals:
  void rowsChanged();

private:
  enum class Action { pause, resume, cancel, retry };
  void watchList();
  void followList();
  void listSettled();
  void armStalePoll();
  void invalidate();
  void cancelTimer(TimerSource::TimerId& id);
  QCoro::Task<void> runAction(QString id, Action action);

  AlbumImportsSectionDeps deps_;
  QString url_;
  ControllerFamily<QString, AlbumImportsList>::Watch watch_;
  QMetaObject::Connection listConnection_;
  // The jobs last read for this URL, kept while a new read runs or failed.
  std::optional<QList<AlbumImport>> shown_;
  bool anyActive_ = false;
  TimerSource::TimerId stalePoll_ = 0;
  TimerSource::TimerId progressTimer_ = 0;
  std::optional<qint64> lastRefreshMs_;
  std::shared_ptr<void> hold_;
  TaskScope scope_;
};

}  // namespace lk

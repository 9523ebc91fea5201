#pragma once

#include <QObject>
#include <QPair>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "core/utils/controller_family.h"
#include "core/utils/shell/error_notice_once.h"
#include "core/utils/task_scope.h"
#include "features/admin/logs/bug_report_detail_controller.h"
#include "features/admin/logs/bug_reports_controller.h"
#include "features/admin/logs/logs_controller.h"

namespace lk {

class LogEntry;
class NoticeQueue;
class SettingsRepository;
class TimerSource;

// What the "Logs" tab takes: core services and the settings repository, asked at each
// use; never the graph.
struct AdminLogsDeps {
  TimerSource* timers = nullptr;
  NoticeQueue* notices = nullptr;
  std::function<std::shared_ptr<SettingsRepository>()> repository;
  std::function<QString()> activeNasId;
  // "Save a copy…": the chosen path for a proposed name; none when cancelled.
  std::function<QCoro::Task<std::optional<QString>>(QString proposedName)> saveCopy;
  // The reporter's safe-name rule for a file-name component.
  std::function<QString(const QString&)> safeName;
  // Where the warnings go; empty: the app-wide bugReportLog.
  std::function<void(const LogEntry&)> log;
};

// The Logs tab's wiring and its one door for the pages: the two lists (kept for the
// run), the report, image and log families (released when unwatched) and the downloads.
class AdminLogsModule : public QObject {
  Q_OBJECT
  Q_PROPERTY(lk::LogsController* audit READ logs CONSTANT)
  Q_PROPERTY(lk::BugReportsController* bugReports READ bugReports CONSTANT)

public:
  using AttachmentKey = QPair<QString, qint64>;
  static constexpr const char* kLogDownloadFailed = "Could not download the log bundle.";
  static constexpr const char* kImageDownloadFailed = "Could not download the image.";
  static constexpr qint64 kFailureNoticeMs = 4000;

  enum class Saved { saved, cancelled, failed };

  explicit AdminLogsModule(AdminLogsDeps deps, QObject* parent = nullptr);
  ~AdminLogsModule() override;

  LogsController* logs();
  BugReportsController* bugReports();
  ControllerFamily<QString, BugReportDetailController>& bugReportDetail() { return detail_; }
  ControllerFamily<AttachmentKey, BugReportAttachmentController>& bugReportAttachment() { return attachments_; }

  // Held while the page lives (ControllerWatchHandle).
  Q_INVOKABLE lk::ControllerWatchHandle* detail(const QString& id, QObject* page);
  Q_INVOKABLE lk::ControllerWatchHandle* attachment(const QString& id, qint64 ordinal, QObject* page);
  Q_INVOKABLE void retryDetail(const QString& id) { detail_.invalidate(id); }
  Q_INVOKABLE void retryAttachment(const QString& id, qint64 ordinal) { attachments_.invalidate({id, ordinal}); }
  // "frontend" or "backend".
  Q_INVOKABLE void downloadLog(const QString& id, const QString& kind);
  Q_INVOKABLE void downloadAttachment(const QString& id, qint64 ordinal);

  // The log bundle, fetched anew, into the file the user picks.
  QCoro::Task<Saved> saveLog(QString id, BugReportLogKind kind);
  // The image's bytes as the page holds them.
  QCoro::Task<Saved> saveAttachment(QString id, qint64 ordinal, QByteArray bytes);

  QString logFileName(const QString& id, BugReportLogKind kind) const;
  QString attachmentFileName(const QString& id, qint64 ordinal) const;

private:
  // False when the user cancelled.
  QCoro::Task<bool> writeCopy(QString proposedName, QByteArray bytes);
  void reportFailure(const QString& prefix, std::exception_ptr error, const char* notice);
  BugReportLoadDeps loadDeps() const;
  QString safe(const QString& id) const;

  AdminLogsDeps deps_;
  ControllerFamily<QString, BugReportDetailController> detail_;
  ControllerFamily<AttachmentKey, BugReportAttachmentController> attachments_;
  std::unique_ptr<LogsController> logs_;
  std::unique_ptr<BugReportsController> bugReports_;
  // A new error while rows show: once as a snack bar (a first load's shows in the list).
  std::unique_ptr<ErrorNoticeOnce> logErrors_;
  std::unique_ptr<ErrorNoticeOnce> reportErrors_;
  TaskScope scope_;
};

}  // namespace lk

#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "core/utils/task_scope.h"
#include "features/settings/bug_report_models.h"

namespace lk {

class SettingsRepository;
class TimerSource;

// The detail page's view of one report: {description, status, statusLabel, statusTone,
// meta, contact, signals [{key, value}] by key, crumbs [{clock, area, message}],
// attachments [{ordinal, sizeBytes}], hasLogs, hasBackendLog}.
QVariantMap bugReportDetailForQml(const BugReportDetail& report, const QDateTime& now);
// The meta line: platform • v1.0.6 (7) • route • by user • 5m ago.
QString bugReportMetaLine(const BugReportDetail& report, const QDateTime& now);
// Local time of day, "09:05:31".
QString bugReportClock(const QDateTime& time);

struct BugReportLoadDeps {
  TimerSource* timers = nullptr;
  std::function<std::shared_ptr<SettingsRepository>()> repository;
};

// One report, read once when made (the family makes a new one to read it again).
class BugReportDetailController : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool isLoading READ isLoading NOTIFY changed)
  Q_PROPERTY(bool failed READ failed NOTIFY changed)
  Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY changed)
  Q_PROPERTY(QVariantMap report READ reportForQml NOTIFY changed)

public:
  BugReportDetailController(BugReportLoadDeps deps, QString id, QObject* parent = nullptr);
  ~BugReportDetailController() override;

  bool isLoading() const { return isLoading_; }
  bool failed() const { return failed_; }
  // The NAS's message; empty for other failures.
  QString errorMessage() const { return errorMessage_; }
  const std::optional<BugReportDetail>& report() const { return report_; }
  QVariantMap reportForQml() const;

  QCoro::Task<void> load();

signals:
  void changed();

private:
  BugReportLoadDeps deps_;
  QString id_;
  bool isLoading_ = true;
  bool failed_ = false;
  QString errorMessage_;
  std::optional<BugReportDetail> report_;
  TaskScope scope_;
};

// One attachment's bytes, read once when made.
class BugReportAttachmentController : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool isLoading READ isLoading NOTIFY changed)
  Q_PROPERTY(bool failed READ failed NOTIFY changed)
  // The bytes decode as an image.
  Q_PROPERTY(bool previewable READ previewable NOTIFY changed)
  // A data URL of the bytes, only when previewable.
  Q_PROPERTY(QString imageSource READ imageSource NOTIFY changed)

public:
  BugReportAttachmentController(BugReportLoadDeps deps, QString id, qint64 ordinal, QObject* parent = nullptr);
  ~BugReportAttachmentController() override;

  bool isLoading() const { return isLoading_; }
  bool failed() const { return failed_; }
  bool previewable() const { return !imageSource_.isEmpty(); }
  QString imageSource() const { return imageSource_; }
  const QByteArray& bytes() const { return bytes_; }

  QCoro::Task<void> load();

signals:
  void changed();

private:
  BugReportLoadDeps deps_;
  QString id_;
  qint64 ordinal_ = 0;
  bool isLoading_ = true;
  bool failed_ = false;
  QByteArray bytes_;
  QString imageSource_;
  TaskScope scope_;
};

}  // namespace lk

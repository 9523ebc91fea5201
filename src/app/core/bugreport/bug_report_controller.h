#pragma once

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "core/bugreport/breadcrumb.h"
#include "core/bugreport/bug_report.h"
#include "core/bugreport/log_entry.h"
#include "core/bugreport/report_sink.h"
#include "core/bugreport/tab_position_store.h"
#include "core/utils/task_scope.h"

namespace lk {

class BreadcrumbTrail;
class LogBuffer;
class Outbox;
class SignalRegistry;

// Lets the user pick an image to attach; none when cancelled.
using BugReportImagePicker = std::function<QCoro::Task<std::optional<Attachment>>()>;

// What the report sheet works on: the state of the application when it opened, fixed
// (lines logged while the sheet is open stay out of it).
struct ReportDraft {
  QString id;
  QDateTime createdAt;  // UTC
  TextMap signalValues;
  QList<Breadcrumb> breadcrumbs;
  QList<LogEntry> logs;
  QList<LogEntry> previousSession;
  std::optional<Attachment> screenshot;
};

// The reporter's controller, one per process: counts the requests to open the report
// sheet (the pull tab's host reacts to them), takes drafts, turns the sheet's input
// into a report, hands reports to the outbox or the by-hand sink and keeps the pull
// tab's position.
class BugReportController : public QObject {
  Q_OBJECT
  Q_PROPERTY(int openRequests READ openRequests NOTIFY openRequestsChanged)
public:
  static constexpr int kMaxImages = 4;
  static constexpr qsizetype kMaxTextBytes = 32768;

  struct Deps {
    std::shared_ptr<ReportSink> fileShare;  // none: no by-hand way out
    std::shared_ptr<LogBuffer> logBuffer;
    std::shared_ptr<Outbox> outbox;
    std::shared_ptr<SignalRegistry> registry;
    std::function<QString()> appSupportDir;
    std::shared_ptr<BreadcrumbTrail> trail;
    std::function<std::optional<QString>()> reporterUid;
    BugReportImagePicker imagePicker;
    // The current time; the system clock when empty.
    std::function<QDateTime()> now;
  };

  explicit BugReportController(Deps deps, QObject* parent = nullptr);

  const Deps& deps() const { return deps_; }
  const BugReportImagePicker& imagePicker() const { return deps_.imagePicker; }
  int openRequests() const { return openRequests_; }

  // Counts a request to open the sheet and returns the count before it; opens
  // nothing itself.
  Q_INVOKABLE int requestOpen();

  ReportDraft openDraft(std::optional<Attachment> screenshot) const;
  // Throws std::invalid_argument "at most 4 images" (screenshots do not count) or
  // "text exceeds 32768 bytes" (the masked description's UTF-8 length).
  BugReport build(const ReportDraft& draft, const QList<Attachment>& attachments, const QString& contact,
                  const QString& description) const;
  // Stores the report in the outbox (a failure to store reaches the caller) and starts
  // a delivery nobody awaits.
  QCoro::Task<void> submit(BugReport report);
  // The by-hand sink's answer; permanent when there is none.
  QCoro::Task<SinkResult> email(BugReport report);

  // The stored tab position clamped to 0..1, or none.
  QCoro::Task<std::optional<double>> loadTabFraction();
  // Stores the fraction clamped to 0..1; nothing for NaN or an infinite value.
  QCoro::Task<void> saveTabFraction(double fraction);

signals:
  void openRequestsChanged();

private:
  QCoro::Task<void> flushQuietly();

  Deps deps_;
  TabPositionStore tabStore_;
  int openRequests_ = 0;
  TaskScope scope_;
};

}  // namespace lk

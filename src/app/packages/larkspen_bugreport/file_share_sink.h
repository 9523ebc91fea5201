#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <functional>
#include <memory>
#include <stdexcept>

#include <qcoro/qcorotask.h>

#include "core/bugreport/report_sink.h"
#include "core/bugreport/share_delegate.h"
#include "core/utils/task_scope.h"

namespace lk {

// No private folder could be made for the bundle.
class BundleFolderError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// Every UTF-16 unit outside [A-Za-z0-9._-] becomes "_", cut to 100.
QString sanitizeFilenameComponent(const QString& text);
// Backslashes read as "/", only the last segment kept, then sanitized.
QString safeAttachmentName(const QString& name);

// Sends a report by hand: one ZIP ("report.json" pretty-printed, then
// "attachments/<i>_<safe name>") handed to the mail composer addressed to support,
// or to the stand-in when there is none. Not one of the outbox's sinks.
class FileShareSink final : public ReportSink {
public:
  struct Deps {
    QString supportEmail;
    std::shared_ptr<ShareDelegate> share;
    // A folder private to the user (0700, the user's own) that the bundles go under;
    // empty when there is none.
    std::function<QString()> privateFolder;
    // The ZIP writer's creation time (local time).
    std::function<QDateTime()> now;
  };

  explicit FileShareSink(Deps deps);

  QString id() const override { return QStringLiteral("file"); }
  QCoro::Task<SinkResult> send(BugReport report) override;

  // "BugReport_<app.version or unknown>_<app.platform or unknown>_<shortId>".
  static QString subjectFor(const BugReport& report);
  // "Larkspen bug report <shortId>", two line feeds, the text.
  static QString bodyFor(const BugReport& report);
  // The ZIP of the report.
  QByteArray bundleBytes(const BugReport& report) const;
  // Writes the ZIP as "<private folder>/bugreports/<sanitized subject>.zip",
  // replacing the earlier one atomically; answers its path. Throws
  // BundleFolderError, FileWriteError or ZipTooLarge.
  QString writeBundle(const BugReport& report) const;

private:
  Deps deps_;
  TaskScope scope_;
};

}  // namespace lk

/*
 * Loads one bug report or one attachment for a page and turns the result into values QML can show.
 * Each controller starts its load in its constructor, fetches through the repository and emits
 * changed() once the outcome, loaded or failed, is stored. A report becomes a map with sorted
 * signals and ready-made lines, built anew at each call so that its age is current. Attachment
 * bytes are kept as they came and gain a data URL only if they decode as an image of acceptable
 * size.
 */
#include "features/admin/logs/bug_report_detail_controller.h"

#include <QBuffer>
#include <QImageReader>
#include <QMetaObject>

#include <algorithm>

#include "core/api/api_exception.h"
#include "core/bugreport/programming_error.h"
#include "core/theme/components/relative_time.h"
#include "core/utils/timer_source.h"
#include "features/settings/settings_repository.h"

namespace lk {

namespace {

// Images larger than this many pixels are not decoded for a preview.
constexpr qint64 kMaxPreviewPixels = 40LL * 1000 * 1000;

// A missing callback and one that returns null end alike, in the "not connected" error. Because it
// is thrown, load() handles it in the same catch as an error from the NAS.
std::shared_ptr<SettingsRepository> repositoryOf(const BugReportLoadDeps& deps) {
  std::shared_ptr<SettingsRepository> repository = deps.repository ? deps.repository() : nullptr;
  if (!repository)
    throw ApiException(QString::fromLatin1(api_codes::kNotConnected),
                       QString::fromLatin1(api_codes::kNotConnectedMessage));
  return repository;
}

QDateTime nowOf(const BugReportLoadDeps& deps) {
  // Prefers the injected clock, so ages follow virtual time where one is set.
  return deps.timers ? deps.timers->now() : QDateTime::currentDateTime();
}

// The format of bytes that decode as an image of a sane size; empty otherwise.
QByteArray imageFormat(const QByteArray& bytes) {
  QBuffer buffer;
  buffer.setData(bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  // The size is asked for before any decoding, so a small file that declares huge dimensions is
  // turned away before memory is spent on its pixels.
  const QSize size = reader.size();
  // The cast comes before the product: 50000 by 50000 is 2.5 billion, more than an int holds.
  // Exactly 40 million, such as 8000 by 5000, still passes.
  if (!size.isValid() || qint64(size.width()) * size.height() > kMaxPreviewPixels) return {};
  // Must be asked before read(), since the reader may report no format once the image has been
  // consumed.
  const QByteArray format = reader.format();
  // A full decode, because a good header can precede damaged data.
  if (reader.read().isNull()) return {};
  return format;
}

}  // namespace

QString bugReportClock(const QDateTime& time) { return time.toLocalTime().toString(QStringLiteral("HH:mm:ss")); }

QString bugReportMetaLine(const BugReportDetail& report, const QDateTime& now) {
  // Platform, version and age always appear; an empty build or route and a missing user leave no
  // gap or double separator.
  QStringList parts{report.platform};
  QString version = QStringLiteral("v") + report.appVersion;
  if (!report.appBuild.isEmpty()) version += QStringLiteral(" (") + report.appBuild + QLatin1Char(')');
  parts.append(version);
  if (!report.route.isEmpty()) parts.append(report.route);
  if (report.userId) parts.append(QStringLiteral("by ") + *report.userId);
  parts.append(relativeTime(report.createdAt, now));
  return parts.join(QStringLiteral(" • "));
}

QVariantMap bugReportDetailForQml(const BugReportDetail& report, const QDateTime& now) {
  // Sorted in a copy, since the report is const and keeps the order it was read in.
  QList<QPair<QString, QString>> signalRows = report.signals_;
  // Code-unit order of the keys, whatever order the NAS sent.
  std::sort(signalRows.begin(), signalRows.end(),
            [](const auto& a, const auto& b) { return QString::compare(a.first, b.first, Qt::CaseSensitive) < 0; });
  QVariantList signalList;
  for (const auto& [key, value] : signalRows)
    signalList.append(QVariantMap{{QStringLiteral("key"), key}, {QStringLiteral("value"), value}});
  QVariantList crumbs;
  for (const BugReportCrumb& crumb : report.breadcrumbs)
    crumbs.append(QVariantMap{{QStringLiteral("clock"), bugReportClock(crumb.ts)},
                              {QStringLiteral("area"), crumb.area},
                              {QStringLiteral("message"), crumb.message}});
  QVariantList attachments;
  for (const BugReportAttachmentMeta& attachment : report.attachments)
    attachments.append(QVariantMap{{QStringLiteral("ordinal"), attachment.ordinal},
                                   {QStringLiteral("sizeBytes"), attachment.sizeBytes}});
  return {{QStringLiteral("id"), report.id},
          {QStringLiteral("description"), report.description},
          {QStringLiteral("status"), bugReportStatusName(report.status)},
          {QStringLiteral("statusLabel"), bugReportStatusLabel(report.status)},
          {QStringLiteral("statusTone"), bugReportStatusTone(report.status)},
          {QStringLiteral("meta"), bugReportMetaLine(report, now)},
          {QStringLiteral("contact"), report.contact.value_or(QString())},
          {QStringLiteral("signals"), signalList},
          {QStringLiteral("crumbs"), crumbs},
          {QStringLiteral("attachments"), attachments},
          {QStringLiteral("hasLogs"), report.hasLogs},
          {QStringLiteral("hasBackendLog"), report.hasBackendLog}};
}

BugReportDetailController::BugReportDetailController(BugReportLoadDeps deps, QString id, QObject* parent)
    : QObject(parent), deps_(std::move(deps)), id_(std::move(id)) {
  // A QCoro task runs at once up to its first suspension. Without a repository the load fails
  // before this constructor returns, so the state has to be read and not just awaited through
  // changed().
  scope_.start(load());
}

BugReportDetailController::~BugReportDetailController() = default;

QVariantMap BugReportDetailController::reportForQml() const {
  // The map is empty until a report has loaded, and stays so after a failure.
  return report_ ? bugReportDetailForQml(*report_, nowOf(deps_)) : QVariantMap();
}

QCoro::Task<void> BugReportDetailController::load() {
  try {
    std::shared_ptr<SettingsRepository> repository = repositoryOf(deps_);
    auto report = co_await scope_(repository->getBugReport(id_));
    report_ = std::move(report);
  } catch (const ApiException& e) {
    failed_ = true;
    // Only this branch keeps a message; other failures set failed_ alone.
    errorMessage_ = e.message();
  } catch (...) {
    // Called inside the catch, where the current exception is still available, and before failed_
    // is set, so a programming error is not shown as a failed load.
    rethrowIfProgrammingError(QStringLiteral("bugreports"));
    failed_ = true;
  }
  isLoading_ = false;
  emit changed();
}

BugReportAttachmentController::BugReportAttachmentController(BugReportLoadDeps deps, QString id, qint64 ordinal,
                                                             QObject* parent)
    : QObject(parent), deps_(std::move(deps)), id_(std::move(id)), ordinal_(ordinal) {
  scope_.start(load());
}

BugReportAttachmentController::~BugReportAttachmentController() = default;

QCoro::Task<void> BugReportAttachmentController::load() {
  try {
    std::shared_ptr<SettingsRepository> repository = repositoryOf(deps_);
    auto bytes = co_await scope_(repository->getBugReportAttachment(id_, ordinal_));
    // Stored before the image check, so bytes that are no image stay available.
    bytes_ = std::move(bytes);
    const QByteArray format = imageFormat(bytes_);
    // For a PNG this gives "data:image/png;base64," and the encoded bytes, about a third longer
    // than the original. Without a format the source stays empty and failed_ stays false.
    if (!format.isEmpty())
      imageSource_ = QStringLiteral("data:image/") + QString::fromLatin1(format) + QStringLiteral(";base64,") +
                     QString::fromLatin1(bytes_.toBase64());
  } catch (...) {
    rethrowIfProgrammingError(QStringLiteral("bugreports"));
    failed_ = true;
  }
  isLoading_ = false;
  // Emitted last, so a listener sees bytes, source and flags in their final state.
  emit changed();
}

}  // namespace lk

/*
 * Fetches the analytics of one share link a single time and turns them into strings and lists that
 * a view can show directly. start() launches load(), which fills analytics_ or records a failure,
 * sets the status and then emits changed. The getters hold nothing of their own: they format
 * analytics_ afresh at each call and return a neutral value while it is empty.
 */
#include "features/sharing/imports/share_analytics_controller.h"

#include <QVariantMap>

#include <utility>

#include "core/api/api_exception.h"
#include "core/bugreport/programming_error.h"
#include "core/theme/components/backup_row_state.h"
#include "features/sharing/sharing_repository.h"

namespace lk {

namespace {
const QString kComponent = QStringLiteral("share_analytics");
}  // namespace

// A time without the utc flag is moved to the machine's zone before it is cut to a date, so the
// day can shift: 23:30 UTC on 7 March reads as 8 March two hours ahead.
QString shareShortDate(const CardTime& time) {
  const QDateTime utc = time.toDateTime();
  return shortDate(time.utc ? utc : utc.toLocalTime());
}

ShareAnalyticsController::ShareAnalyticsController(QString linkId, QString fileName,
                                                   std::shared_ptr<SharingRepository> repository, QObject* parent)
    : QObject(parent), linkId_(std::move(linkId)), fileName_(std::move(fileName)), repository_(std::move(repository)) {}

void ShareAnalyticsController::start() {
  // Set before the request runs and never reset, so a failed load is not repeated by calling
  // start() again.
  if (started_) return;
  started_ = true;
  scope_.start(load());
}

QCoro::Task<void> ShareAnalyticsController::load() {
  // The coroutine keeps its own reference and id, so the suspended request does not lean on the
  // members.
  std::shared_ptr<SharingRepository> repository = repository_;
  const QString id = linkId_;
  try {
    ShareAnalytics loaded = co_await scope_(repository->analytics(id));
    analytics_ = std::move(loaded);
    status_ = Status::data;
  } catch (const ApiException& error) {
    // A refused permission becomes "hidden", which the view can tell from a failure; the message
    // is stored in both cases.
    status_ = error.code() == QLatin1String(kPermissionDenied) ? Status::hidden : Status::error;
    message_ = error.message();
  } catch (...) {
    // If this rethrows, the status stays "loading" and changed is not emitted.
    rethrowIfProgrammingError(kComponent);
    status_ = Status::error;
    message_.reset();
  }
  emit changed();
}

QString ShareAnalyticsController::status() const {
  switch (status_) {
    case Status::loading:
      return QStringLiteral("loading");
    case Status::hidden:
      return QStringLiteral("hidden");
    case Status::error:
      return QStringLiteral("error");
    case Status::data:
      return QStringLiteral("data");
  }
  return {};
}

// Empty, not "0", until the data is there; a real zero gives "0".
QString ShareAnalyticsController::visits() const {
  return analytics_ ? QString::number(analytics_->visits) : QString();
}

QString ShareAnalyticsController::downloads() const {
  return analytics_ ? QString::number(analytics_->downloads) : QString();
}

QString ShareAnalyticsController::uniqueVisitors() const {
  return analytics_ ? QString::number(analytics_->uniqueVisitors) : QString();
}

QString ShareAnalyticsController::uniqueNote() const {
  return analytics_ ? QString::number(analytics_->uniqueVisitors7d) + QStringLiteral(" in the last 7 days") : QString();
}

QString ShareAnalyticsController::lastAccessed() const {
  // Also the answer while nothing is loaded, so read it together with the status.
  if (!analytics_ || !analytics_->lastAccessedAt) return QStringLiteral("Never opened");
  return QStringLiteral("Last opened ") + shareShortDate(*analytics_->lastAccessedAt);
}

bool ShareAnalyticsController::hasActivity() const {
  return analytics_ && (analytics_->visits != 0 || analytics_->downloads != 0);
}

QVariantList ShareAnalyticsController::daily() const {
  QVariantList out;
  if (!analytics_) return out;
  for (const ShareDailyCount& day : analytics_->daily) {
    // Counts go out as doubles, the number type of JavaScript.
    out.append(QVariantMap{{QStringLiteral("views"), static_cast<double>(day.views)},
                           {QStringLiteral("downloads"), static_cast<double>(day.downloads)},
                           {QStringLiteral("label"), shareShortDate(day.day)}});
  }
  return out;
}

QString ShareAnalyticsController::chartLabel() const {
  // The number comes from the list's length: 30 entries read "over the last 30 days".
  const qsizetype days = analytics_ ? analytics_->daily.size() : 0;
  return QStringLiteral("Visits and downloads per day over the last ") + QString::number(days) +
         QStringLiteral(" days");
}

QVariantList ShareAnalyticsController::topDownloads() const {
  QVariantList out;
  if (!analytics_) return out;
  for (const ShareTopDownload& top : analytics_->topDownloads) {
    out.append(QVariantMap{{QStringLiteral("name"), top.name.value_or(QStringLiteral("A removed file"))},
                           {QStringLiteral("known"), top.name.has_value()},
                           {QStringLiteral("count"), QString::number(top.downloads)}});
  }
  return out;
}

QVariantList ShareAnalyticsController::recent() const {
  QVariantList out;
  if (!analytics_) return out;
  for (const ShareAccessEvent& event : analytics_->recent) {
    // Any kind other than "download" is shown as "Viewed".
    const bool downloaded = event.kind == QLatin1String("download");
    out.append(
        QVariantMap{{QStringLiteral("downloaded"), downloaded},
                    {QStringLiteral("text"), (downloaded ? QStringLiteral("Downloaded") : QStringLiteral("Viewed")) +
                                                 QStringLiteral(" \u2022 ") + shareShortDate(event.createdAt)}});
  }
  return out;
}

}  // namespace lk

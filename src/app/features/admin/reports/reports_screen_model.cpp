/*
 * Holds the state behind the reports screen: the chosen tab and range, the loaded reports, and the
 * loading and error flags. A load sends three requests together, gathers their answers in a shared
 * LoadResults and moves them into the members only if no newer load has started and none of the
 * three failed. The getters derive chart data and texts from those members on each call, and
 * changed() announces a new state. Exports run beside the loads and report failure through a
 * notice, not through error_.
 */
#include "features/admin/reports/reports_screen_model.h"

#include <QVariantMap>

#include <exception>

#include "core/api/api_exception.h"
#include "core/bugreport/programming_error.h"
#include "core/files/file_format.h"
#include "features/admin/reports/report_charts.h"
#include "features/admin/reports/reports_repository.h"

namespace lk {

namespace {

const QString kComponent = QStringLiteral("reports");

QVariantMap option(const char* value, const char* label) {
  return {{QStringLiteral("value"), QString::fromLatin1(value)}, {QStringLiteral("label"), QString::fromLatin1(label)}};
}

// What the three reads of one load answer. Shared with the reads themselves: a read
// left running after the screen went writes here, never into a gone frame.
struct LoadResults {
  // Keeps the repository alive for as long as a read holds these results, even if the provider has
  // replaced it meanwhile.
  std::shared_ptr<ReportsRepository> repository;
  std::optional<StorageTrendReport> storage;
  std::optional<ActivityReport> activity;
  std::optional<SystemTrendReport> system;
  std::exception_ptr failure;
};

// Awaits one report into its place; the first failure of the three is kept.
template <typename T>
QCoro::Task<void> settle(QCoro::Task<T> task, std::shared_ptr<LoadResults> results,
                         std::optional<T> LoadResults::*into) {
  try {
    T value = co_await std::move(task);
    (*results).*into = std::move(value);
  } catch (...) {
    // Comes first in the handler, so a programming error is passed on and not kept as an ordinary
    // load failure.
    rethrowIfProgrammingError(kComponent);
    if (!results->failure) results->failure = std::current_exception();
  }
}

QCoro::Task<QByteArray> downloadOf(ReportsRepository& repository, const QString& kind, const QString& range) {
  if (kind == QLatin1String("activity")) return repository.downloadActivityCsv(range);
  if (kind == QLatin1String("system")) return repository.downloadSystemCsv(range);
  // Storage is also the answer for a kind that is not known here.
  return repository.downloadStorageCsv(range);
}

std::shared_ptr<ReportsRepository> repositoryOf(const ReportsScreenDeps& deps) {
  std::shared_ptr<ReportsRepository> repository = deps.repository ? deps.repository() : nullptr;
  // No client: every call fails as not connected.
  return repository ? repository : std::make_shared<ReportsRepository>(nullptr);
}

}  // namespace

ReportsScreenModel::ReportsScreenModel(ReportsScreenDeps deps, QObject* parent)
    : QObject(parent), deps_(std::move(deps)) {
  // load() runs up to its first wait right here, so its first changed() comes before anybody can
  // have connected to it.
  scope_.start(load());
}

ReportsScreenModel::~ReportsScreenModel() = default;

// The activity report is not asked for a year: 1y becomes 90d, while 7d, 30d and 90d stay as they
// are.
QString ReportsScreenModel::activityRangeOf(const QString& range) {
  return range == QLatin1String("1y") ? QStringLiteral("90d") : range;
}

void ReportsScreenModel::setTabIndex(int index) {
  // Three tabs, 0 to 2; other values and the current tab are ignored without a signal.
  if (index == tab_ || index < 0 || index > 2) return;
  tab_ = index;
  emit changed();
}

QVariantList ReportsScreenModel::pickerOptions() const {
  QVariantList options{option("7d", "7 days"), option("30d", "30 days"), option("90d", "90 days")};
  // Tab 1 does not offer the year. The stored range is left alone, so 1y is still in force on
  // returning to another tab.
  if (tab_ != 1) options.append(option("1y", "1 year"));
  return options;
}

void ReportsScreenModel::reload() { scope_.start(load()); }

void ReportsScreenModel::selectRange(const QString& range) {
  // Choosing the current range again does not fetch; reload() does that.
  if (range == range_) return;
  range_ = range;
  emit changed();
  reload();
}

void ReportsScreenModel::exportCsv(const QString& kind) { scope_.start(exportReport(kind)); }

QCoro::Task<void> ReportsScreenModel::load() {
  // Numbers the loads so that an overtaken one can tell. If load 1 is still waiting when a new
  // range starts load 2, load 1 later finds 1 against 2 and leaves without touching the members.
  const int run = ++run_;
  loading_ = true;
  error_.reset();
  emit changed();
  const QString range = range_;
  const QString activityRange = activityRangeOf(range_);
  auto results = std::make_shared<LoadResults>();
  try {
    results->repository = repositoryOf(deps_);
    ReportsRepository& repository = *results->repository;
    // The three go out together (a task runs to its request when made).
    auto storageTask = settle(repository.getStorageReport(range), results, &LoadResults::storage);
    auto activityTask = settle(repository.getActivityReport(activityRange), results, &LoadResults::activity);
    auto systemTask = settle(repository.getSystemReport(range), results, &LoadResults::system);
    // The waits come one after another, but the requests are already out. settle() keeps ordinary
    // failures to itself, so a failed first report does not stop the wait for the others.
    co_await scope_(std::move(storageTask));
    co_await scope_(std::move(activityTask));
    co_await scope_(std::move(systemTask));
  } catch (const OwnerGone&) {
    // The owner is gone, so this has to leave before the code below touches a member.
    throw;
  } catch (...) {
    rethrowIfProgrammingError(kComponent);
    if (!results->failure) results->failure = std::current_exception();
  }
  // Also leaves loading_ set, because the newer load is still running and will clear it.
  if (run != run_) co_return;
  loading_ = false;
  if (results->failure) {
    try {
      // Thrown again only to sort it by type: an ApiException shows its own message, anything
      // else, such as a reply of the wrong shape, the fixed text.
      std::rethrow_exception(results->failure);
    } catch (const ApiException& e) {
      error_ = e.message();
    } catch (...) {
      error_ = QString::fromLatin1(kLoadFailed);
    }
  } else {
    // The three are replaced together. After a failure the reports of the last good load stay
    // beside the error.
    storage_ = std::move(results->storage);
    activity_ = std::move(results->activity);
    system_ = std::move(results->system);
  }
  emit changed();
}

QCoro::Task<void> ReportsScreenModel::exportReport(QString kind) {
  const QString range = kind == QLatin1String("activity") ? activityRange() : range_;
  std::optional<QByteArray> bytes;
  try {
    // Held in this frame during the download, because downloadOf gets only a reference.
    std::shared_ptr<ReportsRepository> repository = repositoryOf(deps_);
    QCoro::Task<QByteArray> download = downloadOf(*repository, kind, range);
    QByteArray body = co_await scope_(std::move(download));
    bytes = std::move(body);
  } catch (const OwnerGone&) {
    throw;
  } catch (...) {
    rethrowIfProgrammingError(kComponent);
  }
  // Only a failure leaves this unset. An empty body is a value and goes on to be saved as an empty
  // file.
  if (!bytes) {
    if (deps_.showNotice) deps_.showNotice(QString::fromLatin1(kExportFailed), kNoticeMs);
    co_return;
  }
  if (!deps_.saveBytes) co_return;
  // For example system-30d.csv.
  const QString name = kind + QLatin1Char('-') + range + QStringLiteral(".csv");
  co_await scope_(deps_.saveBytes(scope_.life(), std::move(*bytes), name));
}

bool ReportsScreenModel::storageEmpty() const { return !storage_ || storage_->points.isEmpty(); }

QVariantList ReportsScreenModel::storageLines() const {
  return storage_ ? reports::seriesForQml(reports::storageSeries(*storage_)) : QVariantList();
}

QString ReportsScreenModel::storageChartLabel() const {
  // Before the first load the label is made from an empty list, unlike the other two charts, whose
  // label is then empty.
  return reports::storageAccessibilityLabel(storage_ ? reports::storageSeries(*storage_) : QList<charts::Series>());
}

QString ReportsScreenModel::storageNotice() const {
  if (!storage_) return {};
  // No notice to give and no report loaded both come out as empty text.
  return reports::earliestSampleNotice(storage_->since, reports::earliestStorageSample(*storage_)).value_or(QString());
}

QString ReportsScreenModel::storageTotalLine() const {
  if (!storage_) return {};
  return QStringLiteral("Total: ") + formatBytes(storage_->totalBytes) + QStringLiteral(" across ") +
         QString::number(storage_->totalFileCount) + QStringLiteral(" files");
}

// Judged by the daily counts alone; there may still be top users.
bool ReportsScreenModel::activityEmpty() const { return !activity_ || activity_->dailyCounts.isEmpty(); }

QVariantList ReportsScreenModel::activityGroups() const {
  return activity_ ? reports::groupsForQml(reports::activityGroups(*activity_)) : QVariantList();
}

QString ReportsScreenModel::activityChartLabel() const {
  return activity_ ? reports::activityAccessibilityLabel(*activity_) : QString();
}

QString ReportsScreenModel::activityNotice() const {
  if (!activity_) return {};
  return reports::earliestSampleNotice(activity_->since, reports::earliestActivitySample(*activity_))
      .value_or(QString());
}

QVariantList ReportsScreenModel::topUsers() const {
  QVariantList rows;
  if (!activity_) return rows;
  for (const UserActivity& user : activity_->topUsers)
    rows.append(QVariantMap{{QStringLiteral("name"), user.displayName}, {QStringLiteral("count"), user.count}});
  return rows;
}

bool ReportsScreenModel::systemEmpty() const { return !system_ || system_->points.isEmpty(); }

QVariantList ReportsScreenModel::systemLines() const {
  return system_ ? reports::seriesForQml(reports::systemSeries(*system_)) : QVariantList();
}

QString ReportsScreenModel::systemChartLabel() const {
  return system_ ? reports::systemAccessibilityLabel(*system_) : QString();
}

QString ReportsScreenModel::systemNotice() const {
  if (!system_) return {};
  return reports::earliestSampleNotice(system_->since, reports::earliestSystemSample(*system_)).value_or(QString());
}

QString ReportsScreenModel::systemCaption() const {
  // The bucket name comes from the reply, so before the first load the text ends after "by".
  return QStringLiteral("CPU temp (°C) and memory used (%), bucketed by ") + (system_ ? system_->bucket : QString());
}

QString ReportsScreenModel::bytesLabel(double value) { return reports::bytesLabel(value); }

QString ReportsScreenModel::wholeLabel(double value) { return reports::wholeLabel(value); }

}  // namespace lk

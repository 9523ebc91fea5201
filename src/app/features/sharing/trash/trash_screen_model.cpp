/*
 * Turns the sharing controller's trash state into wording, row maps and actions for a page. The
 * trash_text functions depend on their arguments alone, while the model keeps no copy of the rows:
 * its getters read the controller's current state, and changed() tells the page to read them
 * again. Runs that wait are coroutines started in scope_, and their outside tasks are awaited
 * through it, so a model that goes away ends them with OwnerGone. Emptying takes two calls:
 * pressEmptyTrash() reads the kept count and asks, then confirmEmptyTrash() acts.
 */
#include "features/sharing/trash/trash_screen_model.h"

#include <algorithm>

#include "core/bugreport/programming_error.h"
#include "core/files/file_format.h"
#include "core/utils/detached.h"
#include "core/utils/shell/notice_queue.h"
#include "core/utils/timer_source.h"
#include "features/sharing/imports/share_analytics_controller.h"
#include "features/sharing/sharing_controller.h"

namespace lk {

namespace {

const QString kComponent = QStringLiteral("trash");
// 24 hours x 3600 seconds x 1,000,000 microseconds, to match the micros fields it divides.
constexpr qint64 kMicrosPerDay = 86'400'000'000LL;

// items() hands out a reference, so the empty list used without a controller has to outlive the
// call.
const QList<TrashItem>& noRows() {
  static const QList<TrashItem> none;
  return none;
}

}  // namespace

namespace trash_text {

QString countLine(const QList<TrashItem>& rows) {
  if (rows.isEmpty()) return QString();
  qint64 total = 0;
  for (const TrashItem& row : rows) total += row.sizeBytes;
  const qsizetype count = rows.size();
  return QString::number(count) + (count == 1 ? QStringLiteral(" item") : QStringLiteral(" items")) +
         QStringLiteral(" • ") + formatBytes(total);
}

std::optional<qint64> retentionDays(const QList<TrashItem>& rows) {
  for (const TrashItem& row : rows) {
    // The first expiry decides for the whole list. The division drops a part day:
    // 2,591,999,999,999 microseconds, one short of 30 days, gives 29.
    if (row.expiresAt) return (row.expiresAt->micros - row.deletedAt.micros) / kMicrosPerDay;
  }
  return std::nullopt;
}

QString retentionBanner(const QList<TrashItem>& rows) {
  const std::optional<qint64> days = retentionDays(rows);
  if (!days) return QStringLiteral("Items stay in trash until you restore or delete them.");
  QString text = QStringLiteral("Items in trash are permanently deleted after ") + QString::number(*days) +
                 QStringLiteral(" days.");
  // Reached only when some row has an expiry, so this sentence appears just for mixed lists.
  const bool kept = std::any_of(rows.cbegin(), rows.cend(), [](const TrashItem& row) { return !row.expiresAt; });
  if (kept) text += QStringLiteral(" Encrypted items kept from removed drive folders stay until you delete them.");
  return text;
}

QString remainingLabel(std::optional<qint64> daysLeft) {
  if (!daysLeft) return QStringLiteral("Kept until you delete it");
  return QString::number(*daysLeft) + QStringLiteral("d left");
}

AppStatusTone remainingTone(std::optional<qint64> daysLeft) {
  if (!daysLeft) return AppStatusTone::info;
  // The limit itself is urgent: 7 days left is danger, 8 is warning.
  return *daysLeft <= TrashScreenModel::kUrgentDays ? AppStatusTone::danger : AppStatusTone::warning;
}

QString detailLine(const TrashItem& row) {
  QString line;
  if (!row.originalPath.isEmpty()) line = row.originalPath + QStringLiteral(" • ");
  return line + QStringLiteral("deleted ") + shareShortDate(row.deletedAt);
}

QString emptyTrashWarning(std::optional<qint64> kept) {
  QString text = QStringLiteral("All items will be permanently deleted. This cannot be undone.");
  // Only a count known to be zero drops the second paragraph. An unknown count must still warn, so
  // it goes on to the general wording.
  if (kept && *kept == 0) return text;
  QString what;
  if (!kept)
    what = QStringLiteral("any encrypted items that are being kept until someone deletes them");
  else if (*kept == 1)
    what = QStringLiteral("1 encrypted item that is being kept until someone deletes it");
  else
    what = QString::number(*kept) + QStringLiteral(" encrypted items that are being kept until someone deletes them");
  text += QStringLiteral("\n\nThis also permanently deletes ") + what +
          QStringLiteral(
              ". Empty Trash removes every user's deleted items on this NAS, so this can include other people's "
              "encrypted items.");
  return text;
}

}  // namespace trash_text

TrashScreenModel::TrashScreenModel(TrashScreenDeps deps, QObject* parent)
    : QObject(parent), deps_(std::move(deps)), controller_(deps_.controller) {
  if (controller_) {
    // Only changes count: an error already there when the screen opened is not repeated.
    if (deps_.notices) errors_.emplace(*deps_.notices, controller_->state().errorText());
    connect(controller_, &SharingController::stateChanged, this, &TrashScreenModel::stateChanged);
  }
  // Until this read ends role_ is empty, so canEmptyTrash() is false.
  scope_.start(readRole());
}

// scope_ is declared last and so destroyed first, while the members its runs use still exist.
TrashScreenModel::~TrashScreenModel() = default;

const QList<TrashItem>& TrashScreenModel::items() const {
  return controller_ ? controller_->state().trashItems : noRows();
}

void TrashScreenModel::stateChanged() {
  if (errors_ && controller_) errors_->update(controller_->state().errorText());
  emit changed();
}

bool TrashScreenModel::isLoading() const { return controller_ ? controller_->state().isLoading : false; }

QVariantList TrashScreenModel::rows() const {
  // Taken once, so that all rows of one list count their days from the same moment.
  const CardTime now =
      deps_.timers ? CardTime::local(deps_.timers->now()) : CardTime::local(QDateTime::currentDateTime());
  QVariantList out;
  for (const TrashItem& row : items()) {
    const std::optional<qint64> left = row.daysUntilPermanent(now);
    QVariantMap map;
    map.insert(QStringLiteral("id"), row.id);
    map.insert(QStringLiteral("name"), row.name);
    map.insert(QStringLiteral("isFolder"), row.type == EntryType::folder);
    map.insert(QStringLiteral("encrypted"), row.isEncrypted);
    map.insert(QStringLiteral("detail"), trash_text::detailLine(row));
    map.insert(QStringLiteral("remaining"), trash_text::remainingLabel(left));
    map.insert(QStringLiteral("tone"), static_cast<int>(trash_text::remainingTone(left)));
    out.append(map);
  }
  return out;
}

int TrashScreenModel::rowCount() const { return static_cast<int>(items().size()); }

QString TrashScreenModel::countLine() const { return trash_text::countLine(items()); }

QString TrashScreenModel::retentionBanner() const { return trash_text::retentionBanner(items()); }

bool TrashScreenModel::canEmptyTrash() const { return role_ == QStringLiteral("admin") && !items().isEmpty(); }

void TrashScreenModel::refresh() { scope_.start(runRefresh()); }

// A role that cannot be read does not stop the reload, since readRole() handles that failure
// itself. The controller is checked only after that wait, because it may have gone meanwhile.
QCoro::Task<void> TrashScreenModel::runRefresh() {
  co_await readRole();
  if (controller_) {
    auto reload = controller_->reload();
    co_await scope_(std::move(reload));
  }
  emit refreshed();
}

QCoro::Task<void> TrashScreenModel::readRole() {
  if (!deps_.currentRole) co_return;
  // Stays empty when the read fails, so a failed second read also takes back an "admin" read
  // earlier.
  QString role;
  try {
    auto read = deps_.currentRole();
    role = co_await scope_(std::move(read));
  } catch (const OwnerGone&) {
    throw;
  } catch (...) {
    // Unknown: no administrator actions.
    rethrowIfProgrammingError(kComponent);
  }
  if (role == role_) co_return;
  role_ = role;
  emit changed();
}

void TrashScreenModel::restore(const QString& id) { scope_.start(restoreItem(id)); }

// The id is taken by value: the coroutine can outlive the caller's string.
QCoro::Task<void> TrashScreenModel::restoreItem(QString id) {
  if (!controller_) co_return;
  bool encrypted = false;
  for (const TrashItem& row : items()) {
    if (row.id == id) encrypted = row.isEncrypted;
  }
  if (encrypted) {
    if (!deps_.ensureUnlocked) co_return;
    auto ask = deps_.ensureUnlocked();
    const bool unlocked = co_await scope_(std::move(ask));
    if (!unlocked) co_return;
  }
  // The unlock may have taken long, and controller_ turns null if the controller was destroyed
  // meanwhile.
  if (!controller_) co_return;
  auto task = controller_->restoreFromTrash(id);
  auto restored = co_await scope_(std::move(task));
  // A refused restore gives no item and no notice here; its error text arrives through
  // stateChanged().
  if (restored && deps_.notices) deps_.notices->showText(QStringLiteral("Restored \"") + restored->name + '"');
}

void TrashScreenModel::pressEmptyTrash() {
  if (emptyBusy_) return;
  scope_.start(press());
}

QCoro::Task<void> TrashScreenModel::press() {
  // Checked again because press() can also be called directly, without pressEmptyTrash().
  if (emptyBusy_ || !controller_) co_return;
  emptyBusy_ = true;
  emit changed();
  std::optional<qint64> kept;
  try {
    auto count = controller_->keptTrashCount();
    kept = co_await scope_(std::move(count));
  } catch (const OwnerGone&) {
    // The model is gone here, so no member may be touched and no signal sent.
    throw;
  } catch (...) {
    // Without this reset a failure would leave the button busy and later presses ignored.
    emptyBusy_ = false;
    emit changed();
    throw;
  }
  // Busy ends before the question is asked, so the page opens the confirmation over an idle model.
  emptyBusy_ = false;
  emit changed();
  emit confirmEmptyTrashRequested(trash_text::emptyTrashWarning(kept));
}

void TrashScreenModel::confirmEmptyTrash() {
  // Not the screen's: the emptying goes on when the page closes.
  if (controller_) runDetached(controller_->emptyTrash());
}

}  // namespace lk

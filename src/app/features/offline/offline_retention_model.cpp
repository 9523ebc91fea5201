/*
 * Lists other accounts' offline data as card texts and frees one account's saved copies on
 * request. Construction starts the first listing; later ones come from reload() or follow a
 * reclaim. Each load() takes a new list, raises revision_ and emits changed(), so the bindings ask
 * row() again.
 */
#include "features/offline/offline_retention_model.h"

#include <QVariantMap>

#include "core/bugreport/programming_error.h"
#include "core/files/file_format.h"
#include "core/theme/components/backup_row_state.h"

namespace lk {

OfflineRetentionModel::OfflineRetentionModel(OfflineScreenDeps deps, QObject* parent)
    : QObject(parent), deps_(std::move(deps)) {
  reload();
}

OfflineRetentionModel::~OfflineRetentionModel() = default;

namespace {

// A time made on this computer shows its local date, one read with a zone its UTC date.
QString dateAsHeld(const CardTime& time) {
  const QDateTime at = time.toDateTime();
  return shortDate(time.utc ? at : at.toLocalTime());
}

}  // namespace

QString OfflineRetentionModel::cardText(const DormantNamespace& space) {
  // The last edit wins; without one the time last seen is used, and with neither the text says
  // "unknown".
  const std::optional<CardTime>& last = space.lastEditedAt ? space.lastEditedAt : space.lastSeenAt;
  const QString date = last ? dateAsHeld(*last) : QStringLiteral("unknown");
  return QStringLiteral("Another account · ") + QString::number(space.unsyncedCount) +
         QStringLiteral(" unsaved · last used ") + date + QStringLiteral(" · ") + formatBytes(space.totalBytes);
}

// The second argument is not read: it is there so that a binding passing revision runs again after
// each listing. An index outside the list gives an empty map.
QVariantMap OfflineRetentionModel::row(int index, int) const {
  if (index < 0 || index >= namespaces_.size()) return {};
  const DormantNamespace& space = namespaces_.at(index);
  return QVariantMap{{QStringLiteral("slug"), space.slug},
                     {QStringLiteral("text"), cardText(space)},
                     {QStringLiteral("unsyncedCount"), space.unsyncedCount}};
}

QString OfflineRetentionModel::confirmText(int n) const {
  return QStringLiteral(
             "This frees up the space this account's already-saved files take on this device. Anything not yet "
             "saved to your Larkspen (") +
         QString::number(n) + QStringLiteral(" ") + (n == 1 ? QStringLiteral("file") : QStringLiteral("files")) +
         QStringLiteral(") is left exactly as it is.");
}

void OfflineRetentionModel::reload() { scope_.start(load()); }

QCoro::Task<void> OfflineRetentionModel::load() {
  loading_ = true;
  failed_ = false;
  emit changed();
  try {
    // An unset function counts as an empty list. If the call throws, the assignment does not
    // happen, so the former rows stay beside failed_.
    namespaces_ = deps_.dormantNamespaces ? deps_.dormantNamespaces() : QList<DormantNamespace>{};
  } catch (...) {
    rethrowIfProgrammingError(QStringLiteral("offline"));
    failed_ = true;
  }
  loading_ = false;
  ++revision_;
  emit changed();
  co_return;
}

void OfflineRetentionModel::reclaim(const QString& slug) { scope_.start(reclaimThenLoad(slug)); }

// The slug is taken by value, since the caller's string may be gone once the coroutine has
// suspended.
QCoro::Task<void> OfflineRetentionModel::reclaimThenLoad(QString slug) {
  if (deps_.reclaimSlug) co_await scope_(deps_.reclaimSlug(std::move(slug)));
  co_await scope_(load());
}

}  // namespace lk

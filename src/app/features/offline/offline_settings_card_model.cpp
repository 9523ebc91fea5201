/*
 * Shows the offline settings in a form the card can bind to and sends the user's picks back to the
 * settings controller. The getters that depend on a setting read the controller on every call, so
 * its stateChanged is passed on as changed to make bindings read them again. The used bytes come
 * from outside through setUsedBytes. Storing a choice and clearing the data are coroutines started
 * on scope_, and the members of deps_ are tested before use, since each may be unset.
 */
#include "features/offline/offline_settings_card_model.h"

#include <QQuickItem>
#include <QVariantMap>

#include "core/files/file_format.h"
#include "features/offline/offline_settings_controller.h"

namespace lk {

OfflineSettingsCardModel::OfflineSettingsCardModel(OfflineScreenDeps deps, QObject* parent)
    : QObject(parent), deps_(std::move(deps)) {
  if (deps_.settings)
    connect(deps_.settings, &OfflineSettingsController::stateChanged, this, &OfflineSettingsCardModel::changed);
}

OfflineSettingsCardModel::~OfflineSettingsCardModel() = default;

void OfflineSettingsCardModel::setUsedBytes(qint64 bytes) {
  if (bytes == usedBytes_) return;
  usedBytes_ = bytes;
  emit changed();
}

QString OfflineSettingsCardModel::usageText() const {
  const qint64 budget = deps_.settings ? deps_.settings->budgetBytes() : 0;
  return formatBytes(usedBytes_) + QStringLiteral(" of ") + formatBytes(budget) + QStringLiteral(" used");
}

double OfflineSettingsCardModel::usedFraction() const {
  const qint64 budget = deps_.settings ? deps_.settings->budgetBytes() : 0;
  // A budget of 0, which also stands for a missing controller, would divide by zero. Above it the
  // result is held to the range: 6 GiB used of 5 GiB is 1.2 and gives 1.0.
  if (budget <= 0) return 0;
  return qBound(0.0, double(usedBytes_) / double(budget), 1.0);
}

namespace {

QVariantList choicesOf(const qint64* values, int count) {
  QVariantList list;
  for (int i = 0; i < count; ++i)
    list.append(QVariantMap{{QStringLiteral("bytes"), values[i]}, {QStringLiteral("label"), formatBytes(values[i])}});
  return list;
}

}  // namespace

QVariantList OfflineSettingsCardModel::budgetChoices() const {
  return choicesOf(kBudgetChoices, int(std::size(kBudgetChoices)));
}

QVariantList OfflineSettingsCardModel::limitChoices() const {
  return choicesOf(kLimitChoices, int(std::size(kLimitChoices)));
}

qint64 OfflineSettingsCardModel::selectedBudget() const {
  // No choice equals -1, so a missing controller selects nothing, just as a stored budget outside
  // the list does, say 3 GiB.
  const qint64 budget = deps_.settings ? deps_.settings->budgetBytes() : -1;
  for (qint64 choice : kBudgetChoices)
    if (choice == budget) return budget;
  return -1;
}

int OfflineSettingsCardModel::selectedLimitIndex() const {
  const qint64 limit = deps_.settings ? deps_.settings->meteredUploadLimitBytes() : -1;
  for (int i = 0; i < int(std::size(kLimitChoices)); ++i)
    if (kLimitChoices[i] == limit) return i;
  return 1;  // another stored value shows 25 MiB and stays stored
}

void OfflineSettingsCardModel::chooseBudget(qint64 bytes) { scope_.start(store(bytes, std::nullopt)); }

void OfflineSettingsCardModel::chooseLimit(int index) {
  if (index < 0 || index >= int(std::size(kLimitChoices))) return;
  scope_.start(store(std::nullopt, kLimitChoices[index]));
}

QCoro::Task<void> OfflineSettingsCardModel::store(std::optional<qint64> budget, std::optional<qint64> limit) {
  if (!deps_.settings) co_return;
  co_await scope_(deps_.settings->update(budget, limit));
}

void OfflineSettingsCardModel::clearOfflineData(QQuickItem* card) { scope_.start(clear(card)); }

// The card is held by QPointer because it can be destroyed while the preflight is awaited; the
// pointer then reads null and nothing is cleared.
QCoro::Task<void> OfflineSettingsCardModel::clear(QPointer<QQuickItem> card) {
  if (deps_.preflight) co_await scope_(deps_.preflight(card.data()));
  if (!card) co_return;
  if (deps_.clearOfflineData) co_await scope_(deps_.clearOfflineData());
  if (deps_.invalidateController) deps_.invalidateController();
  emit cleared();
}

void OfflineSettingsCardModel::openRetention() {
  if (deps_.push) deps_.push(QStringLiteral("/settings/offline-retention"));
}

}  // namespace lk

/*
 * Drives the removal of a chosen NAS from the account card. A selection is stored first;
 * confirming starts a coroutine that waits for the preflight gate, takes a snapshot of the NAS's
 * state, runs forgetDevice and ends in an error text or a request to close. busy_ keeps the
 * selection fixed and refuses a second run meanwhile, and shown_ tells the coroutine after a wait
 * whether the dialog is still open.
 */
#include "features/settings/nas_removal/forget_nas_dialog.h"

#include <QQuickItem>
#include <QVariantMap>

#include <algorithm>

#include "core/account/account_card_notifier.h"
#include "core/bugreport/programming_error.h"

namespace lk {

namespace nas_removal {
QList<CardNasEntry> sortedEntries(const std::optional<AccountCard>& card) {
  if (!card) return {};
  QList<CardNasEntry> entries = card->nases;
  // QString's operator< compares UTF-16 code units, not the locale's order.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const CardNasEntry& a, const CardNasEntry& b) { return a.name < b.name; });
  return entries;
}

QList<CardNasEntry> cardEntries(const NasRemovalDeps& deps) {
  AccountCardNotifier* card = deps.accountCard ? deps.accountCard() : nullptr;
  return card ? sortedEntries(card->card()) : QList<CardNasEntry>();
}
}  // namespace nas_removal

ForgetNasDialog::ForgetNasDialog(std::shared_ptr<const NasRemovalDeps> deps, QQuickItem* context, QObject* parent)
    : QObject(parent), deps_(std::move(deps)), context_(context) {
  nas_removal::followCardAndConnection(*deps_, this);
}

ForgetNasDialog::~ForgetNasDialog() = default;

QList<CardNasEntry> ForgetNasDialog::entries() const { return nas_removal::cardEntries(*deps_); }

QVariantList ForgetNasDialog::options() const {
  QVariantList out;
  for (const CardNasEntry& entry : entries()) {
    QVariantMap option;
    option.insert(QStringLiteral("id"), entry.deviceId);
    option.insert(QStringLiteral("name"), entry.name);
    option.insert(QStringLiteral("address"), entry.primaryAddress().value_or(QString()));
    option.insert(QStringLiteral("connected"), nas_removal::isConnected(deps_->connection, entry.deviceId));
    out.append(option);
  }
  return out;
}

bool ForgetNasDialog::selectedConnected() const {
  return selected_ && nas_removal::isConnected(deps_->connection, *selected_);
}

void ForgetNasDialog::select(const QString& deviceId) {
  // The selection may not move while a run is busy, and choosing the same id again emits nothing.
  if (busy_ || selected_ == std::optional<QString>(deviceId)) return;
  selected_ = deviceId;
  emit changed();
}

void ForgetNasDialog::confirm() {
  // canForget also guarantees that selected_ holds a value, which the dereference below relies on.
  // It refuses a NAS that is currently connected.
  if (!canForget() || !shown_) return;
  scope_.start(runConfirm(*selected_));
}

void ForgetNasDialog::dialogClosed() { shown_ = false; }

void ForgetNasDialog::accountError() {
  busy_ = false;
  error_ = QString::fromUtf8(nas_removal::kAccountErrorText);
  emit changed();
}

// Takes the id by value, so the coroutine keeps its own copy across its waits.
QCoro::Task<void> ForgetNasDialog::runConfirm(QString deviceId) {
  busy_ = true;
  error_.clear();
  emit changed();
  if (deps_->preflight) co_await scope_(deps_->preflight(context_));
  // The dialog may have closed while the gate was open; stopping here means nothing has been
  // removed yet.
  if (!shown_) co_return;

  // Taken now: the connection may have come up, or the NAS gone, while the gate showed.
  nas_removal::ForgetSnapshot snapshot;
  snapshot.deviceId = deviceId;
  snapshot.wasActive = nas_removal::activeDeviceId(deps_->connection) == std::optional<QString>(deviceId);
  snapshot.connected = nas_removal::isConnected(deps_->connection, deviceId);
  AccountCardNotifier* card = deps_->accountCard ? deps_->accountCard() : nullptr;
  const CardNasEntry* entry = card && card->card() ? card->card()->find(deviceId) : nullptr;
  // The values are copied out before the next wait, during which the card can change. Without an
  // entry the snapshot keeps its defaults.
  if (entry) {
    snapshot.admin = entry->role == QStringLiteral("admin");
    snapshot.registryKey = entry->registryKey;
  }

  nas_removal::ForgetOutcome outcome;
  try {
    nas_removal::ForgetOutcome done = co_await scope_(nas_removal::forgetDevice(deps_, snapshot));
    outcome = std::move(done);
  } catch (...) {
    rethrowIfProgrammingError(QStringLiteral("nas-removal"));
    accountError();
    co_return;
  }
  // An outcome without removal is shown with the same text as an exception, and clearing busy_
  // lets the user try again.
  if (!outcome.removed) {
    accountError();
    co_return;
  }
  if (!shown_) co_return;
  // Handling closeRequested may destroy this dialog, so the calls after it go through a local
  // reference instead of the member.
  std::shared_ptr<const NasRemovalDeps> deps = deps_;
  const bool wasActive = snapshot.wasActive;
  emit closeRequested();
  if (outcome.pendingMessage && deps->notice) deps->notice(*outcome.pendingMessage, nas_removal::kPendingNoticeMs);
  if (wasActive && deps->handleNasLeave) deps->handleNasLeave();
}

}  // namespace lk

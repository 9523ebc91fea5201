/*
 * Walks the user through resetting one NAS: pick an entry that answered, type the confirm word,
 * then read the new claim code. startProbes() checks the listed entries' addresses, and until that
 * round has ended reachable_ is unset and select() refuses every entry. submit() starts
 * runSubmit(), which moves the connection to the picked NAS if another is active, asks for the
 * reset and ends either in the done step or in fail(). The coroutines look at shown_ after
 * waiting, so a dialog closed meanwhile stops following the result. State changes are announced
 * through the one changed() signal.
 */
#include "features/settings/nas_removal/reset_device_dialog.h"

#include <QQuickItem>
#include <QVariantMap>

#include "core/account/account_card_notifier.h"
#include "core/api/api_exception.h"
#include "core/bugreport/programming_error.h"
#include "features/settings/nas_removal/forget_nas_dialog.h"
#include "features/settings/settings_repository.h"

namespace lk {

// Tally shared by the probes of one round. It stays apart from reachable_ so that half-finished
// results are not shown; probeEnded() publishes them together.
struct ResetDeviceDialog::ProbeRound {
  QHash<QString, bool> reachable;
  int remaining = 0;
};

ResetDeviceDialog::ResetDeviceDialog(std::shared_ptr<const NasRemovalDeps> deps, DeviceResetCompleted completed,
                                     QQuickItem* context, QObject* parent)
    : QObject(parent), deps_(std::move(deps)), completed_(std::move(completed)), context_(context) {
  nas_removal::followCardAndConnection(*deps_, this);
}

ResetDeviceDialog::~ResetDeviceDialog() = default;

QString ResetDeviceDialog::step() const {
  switch (step_) {
    case Step::pick:
      return QStringLiteral("pick");
    case Step::confirm:
      return QStringLiteral("confirm");
    case Step::done:
      return QStringLiteral("done");
  }
  return QStringLiteral("pick");
}

QList<CardNasEntry> ResetDeviceDialog::entries() const { return nas_removal::cardEntries(*deps_); }

// Without a card this is false, so the page does not wait for a read that nothing will deliver.
bool ResetDeviceDialog::loading() const {
  AccountCardNotifier* card = deps_->accountCard ? deps_->accountCard() : nullptr;
  // A first read that failed is not loading: the empty list's text shows instead.
  return card && !card->loaded() && !card->failed() && entries().isEmpty();
}

QVariantList ResetDeviceDialog::options() const {
  const std::optional<QString> active = nas_removal::activeDeviceId(deps_->connection);
  QVariantList out;
  for (const CardNasEntry& entry : entries()) {
    QVariantMap option;
    option.insert(QStringLiteral("id"), entry.deviceId);
    option.insert(QStringLiteral("name"), entry.name);
    option.insert(QStringLiteral("address"), entry.primaryAddress().value_or(QString()));
    // With no active device the left side is empty and equals no id, so every entry reads as not
    // connected.
    option.insert(QStringLiteral("connected"), active == std::optional<QString>(entry.deviceId));
    option.insert(QStringLiteral("probed"), reachable_.has_value());
    // An entry that joined after the probes counts as not answering.
    option.insert(QStringLiteral("reachable"), reachable_ && reachable_->value(entry.deviceId, false));
    out.append(option);
  }
  return out;
}

void ResetDeviceDialog::setConfirmText(const QString& text) {
  if (text == confirmText_) return;
  confirmText_ = text;
  emit changed();
}

bool ResetDeviceDialog::canErase() const {
  return confirmText_.trimmed() == QString::fromLatin1(kConfirmWord) && !submitting_;
}

void ResetDeviceDialog::startProbes() {
  // An empty list returns before probesStarted_ is set, so a later call can still run the single
  // round once entries are there.
  if (probesStarted_ || !shown_) return;
  const QList<CardNasEntry> listed = entries();
  if (listed.isEmpty()) return;
  probesStarted_ = true;
  auto round = std::make_shared<ProbeRound>();
  QList<QPair<QString, QString>> probes;
  for (const CardNasEntry& entry : listed) {
    if (nas_removal::isConnected(deps_->connection, entry.deviceId)) {
      // The active connection already shows that this NAS answers, so it adds no probe.
      round->reachable.insert(entry.deviceId, true);
      continue;
    }
    round->reachable.insert(entry.deviceId, false);
    for (const QString& url : entry.candidateUrls()) probes.append({entry.deviceId, url});
  }
  // The full count must stand before any probe starts. A probe can finish at once, for instance
  // when probeNasHealth is not set, and a count built up along the way would reach zero early.
  // With one connected entry and two others having 2 and 1 addresses, it is 3.
  round->remaining = static_cast<int>(probes.size());
  emit changed();
  // With nothing to probe, no probeUrl() would count down to zero, so the round is ended here;
  // otherwise reachable_ would stay unset and nothing could be picked.
  if (probes.isEmpty()) {
    probeEnded(round);
    return;
  }
  // Every address of every entry at once: the slowest answer (3 s) bounds the wait.
  for (const auto& [deviceId, url] : probes) scope_.start(probeUrl(round, deviceId, url));
}

// Takes its arguments by value because they must outlive the loop in startProbes() that passed
// them. An exception that is not rethrown counts as no answer.
QCoro::Task<void> ResetDeviceDialog::probeUrl(std::shared_ptr<ProbeRound> round, QString deviceId, QString url) {
  bool answered = false;
  try {
    if (deps_->probeNasHealth) {
      const bool healthy = co_await scope_(deps_->probeNasHealth(url));
      answered = healthy;
    }
  } catch (...) {
    rethrowIfProgrammingError(QStringLiteral("nas-removal"));
  }
  // Only a success is written. If one address of an entry answers and another fails later, the
  // failure leaves the true in place, so one answer is enough.
  if (answered) round->reachable.insert(deviceId, true);
  --round->remaining;
  if (round->remaining == 0) probeEnded(round);
}

void ResetDeviceDialog::probeEnded(const std::shared_ptr<ProbeRound>& round) {
  if (!shown_) return;
  reachable_ = round->reachable;
  emit changed();
}

void ResetDeviceDialog::select(const QString& deviceId) {
  // An id missing from the map counts as unreachable, so an entry that joined after the probes
  // cannot be picked either.
  if (step_ != Step::pick || busy_ || !reachable_ || !reachable_->value(deviceId, false)) return;
  // The card may have changed since the options were shown, so the id is looked up again. If it is
  // gone, the step stays at pick.
  for (const CardNasEntry& entry : entries()) {
    if (entry.deviceId != deviceId) continue;
    selectedId_ = entry.deviceId;
    selectedName_ = entry.name;
    step_ = Step::confirm;
    error_.clear();
    // Each pick needs the word typed afresh; text entered for an earlier NAS must not confirm this
    // one.
    confirmText_.clear();
    emit changed();
    return;
  }
}

void ResetDeviceDialog::back() {
  if (step_ != Step::confirm || submitting_) return;
  step_ = Step::pick;
  error_.clear();
  emit changed();
}

void ResetDeviceDialog::submit() {
  if (step_ != Step::confirm || !selectedId_ || submitting_ || !shown_) return;
  // Repeats the check of canErase() because the field's own submit also ends up here. Surrounding
  // blanks are ignored but case counts: " RESET " passes, "reset" does not.
  if (confirmText_.trimmed() != QString::fromLatin1(kConfirmWord)) return;
  scope_.start(runSubmit(*selectedId_));
}

void ResetDeviceDialog::dialogClosed() { shown_ = false; }

// Leaves step_ and the typed text alone, so the user stays on the confirm step with the error and
// can submit again.
void ResetDeviceDialog::fail(QString text) {
  busy_ = false;
  submitting_ = false;
  error_ = std::move(text);
  emit changed();
}

QCoro::Task<void> ResetDeviceDialog::runSubmit(QString deviceId) {
  // Set before the first wait, so a second submit() or a back() during the preflight is refused.
  submitting_ = true;
  error_.clear();
  emit changed();
  if (deps_->preflight) co_await scope_(deps_->preflight(context_));
  if (!shown_) co_return;
  busy_ = true;
  emit changed();

  try {
    ConnectionManager* connection = deps_->connection;
    if (nas_removal::activeDeviceId(connection) != std::optional<QString>(deviceId)) {
      AccountCardNotifier* card = deps_->accountCard ? deps_->accountCard() : nullptr;
      // find() is asked only for a NAS that is not the active one; the active one needs no card
      // entry to be reset.
      const CardNasEntry* found = card && card->card() ? card->card()->find(deviceId) : nullptr;
      if (!found || !connection) {
        fail(QString::fromUtf8(kNotInAccountText));
        co_return;
      }
      // Copied because the card can be replaced during the waits below, which would leave the
      // pointer dangling; the name is still needed for the error text.
      const CardNasEntry entry = *found;
      // Read before configure() replaces it, so that the earlier connection can be put back if the
      // picked NAS turns out to be offline.
      std::optional<ConnectionProfile> remembered = connection->profile();
      std::optional<ConnectionProfile> picked = entry.toConnectionProfile();
      co_await scope_(connection->configure(std::move(picked)));
      if (!shown_) co_return;
      if (connection->state().transport == ConnTransport::offline) {
        co_await scope_(connection->configure(std::move(remembered)));
        if (!shown_) co_return;
        fail(QStringLiteral("Could not connect to ") + entry.name +
             QStringLiteral(". Check it is online and try again."));
        co_return;
      }
    }
    // Fetched after the switch, so the repository is asked for once the connection points at the
    // picked NAS.
    std::shared_ptr<SettingsRepository> repository = deps_->repository ? deps_->repository() : nullptr;
    if (!repository)
      throw ApiException(QString::fromLatin1(api_codes::kNotConnected),
                         QString::fromLatin1(api_codes::kNotConnectedMessage));
    const DeviceResetResult result = co_await scope_(repository->resetDevice());
    if (!shown_) co_return;
    if (completed_) *completed_ = deviceId;
    // Flags, claim code and step change together before the single signal, so the page never sees
    // the done step without its code.
    busy_ = false;
    submitting_ = false;
    claimCode_ = result.claimCode;
    step_ = Step::done;
    emit changed();
  } catch (const ApiException& e) {
    // These two codes mean the confirmation itself was refused, which gets its own text; other API
    // errors go through nasErrorText().
    const bool rejected = e.code() == QStringLiteral("VALIDATION_CONFIRM_REQUIRED") ||
                          e.code() == QStringLiteral("VALIDATION_MISSING_FIELD");
    fail(rejected ? QString::fromUtf8(kRejectedText) : nas_removal::nasErrorText(e));
  } catch (...) {
    rethrowIfProgrammingError(QStringLiteral("nas-removal"));
    fail(QString::fromUtf8(nas_removal::kUnreachableText));
  }
}

}  // namespace lk

/*
 * Loads what a deletion would do on each NAS, collects the user's choices and sends the DELETE.
 * The screen's state is value_ and loading_, which change through publish() alone; view() turns
 * them into plain maps. loadRun_ decides whether a finished reload may still publish, as a newer
 * reload or a confirmation raises it. confirm() works from a copy of the state taken at its start
 * and falls back to it when the deletion fails. A re-confirmation on the screen goes through
 * reauth_: askScreen() waits on it and answerReauth() fills it.
 */
#include "features/account_deletion/delete_account_controller.h"

#include <QVariantList>

#include <vector>

#include "core/api/cloud_api_client.h"
#include "core/api/cloud_api_exception.h"
#include "core/bugreport/programming_error.h"

namespace lk {
namespace {

const QString kComponent = QStringLiteral("account deletion");

// Turns a failed listing into nullopt, so one NAS that is down does not fail the whole load. The
// parameters are taken by value because the coroutine outlives the loop turn that starts it.
QCoro::Task<std::optional<PoolFiles>> listingOrNone(PoolFilesFetcher fetch, QString registryKey) {
  try {
    PoolFiles files = co_await fetch(std::move(registryKey));
    co_return std::optional<PoolFiles>(std::move(files));
  } catch (const std::exception&) {
    // Must be called inside the handler, as it works on the exception being handled. A programming
    // error goes on to the caller instead of passing for an unreachable NAS.
    rethrowIfProgrammingError(kComponent);
    co_return std::nullopt;
  }
}

// How one DELETE ended.
struct Deletion {
  enum class Kind { done, reauthRequired, choiceRequired, failed };
  Kind kind = Kind::failed;
  QStringList registryKeys;
};

// Turns the exceptions of one DELETE into a kind that confirm() can branch on. registryKeys is
// filled for choiceRequired alone.
QCoro::Task<Deletion> sendDeletion(std::shared_ptr<CloudApiClient> cloud, QMap<QString, PoolChoice> choices) {
  Deletion result;
  try {
    if (!cloud) throw CloudApiException();
    co_await cloud->deleteAccount(std::move(choices));
    result.kind = Deletion::Kind::done;
  } catch (const ReauthRequiredException&) {
    result.kind = Deletion::Kind::reauthRequired;
  } catch (const ChoiceRequiredException& e) {
    result.kind = Deletion::Kind::choiceRequired;
    result.registryKeys = e.registryKeys();
  } catch (const std::exception&) {
    rethrowIfProgrammingError(kComponent);
    result.kind = Deletion::Kind::failed;
  }
  co_return result;
}

// A missing callback or an ordinary failure counts as not confirmed, so the DELETE is repeated
// only after a clear yes.
QCoro::Task<bool> confirmedOrFalse(DeleteAccountController::Reauthenticate reauthenticate) {
  if (!reauthenticate) co_return false;
  try {
    const bool confirmed = co_await reauthenticate();
    co_return confirmed;
  } catch (const std::exception&) {
    rethrowIfProgrammingError(kComponent);
    co_return false;
  }
}

// Builds the map of one NAS. The texts about files are set for an unclaim entry alone; with the
// other outcomes pool stays empty and the file keys are left out.
QVariantMap entryView(const DeleteAccountState& state, const DeletionPreviewEntry& entry) {
  const QString& nas = entry.nasName;
  QVariantMap v;
  v[QStringLiteral("key")] = entry.registryKey;
  v[QStringLiteral("nasName")] = nas;
  v[QStringLiteral("line")] = deletionLine(entry);
  const bool unclaim = entry.outcome == DeletionOutcome::unclaim;
  v[QStringLiteral("unclaim")] = unclaim;
  QString pool;
  if (unclaim) {
    // No listing and an empty listing are different cases: the first says the NAS can't be
    // reached, the second that there are no files to decide about.
    const std::optional<PoolFiles> files = state.poolFilesOf(entry.registryKey);
    if (!files) {
      pool = QStringLiteral("absent");
      v[QStringLiteral("unreachableText")] = QStringLiteral("Can't reach ") + nas +
                                             QStringLiteral(
                                                 " to list your files, so they will be kept for "
                                                 "whoever claims it next.");
    } else if (files->isEmpty()) {
      pool = QStringLiteral("empty");
    } else {
      pool = QStringLiteral("list");
      QStringList lines = poolLines(*files);
      const QString more = poolMoreLine(*files);
      // The more-line has its own key, so the last line is taken off the list when there is one;
      // otherwise it would be shown twice.
      if (!more.isEmpty()) lines.removeLast();
      v[QStringLiteral("lines")] = lines;
      v[QStringLiteral("moreLine")] = more;
      const bool encrypted = files->anyEncrypted();
      v[QStringLiteral("keepLabel")] = QStringLiteral("Keep them for whoever claims ") + nas + QStringLiteral(" next");
      v[QStringLiteral("deleteNote")] =
          QStringLiteral("Everything in this list is deleted from ") + nas + QStringLiteral(", ") +
          (encrypted ? QStringLiteral("encrypted items and files") : QStringLiteral("files")) +
          QStringLiteral(" in photo albums included. This can't be undone.");
      QStringList keepNotes;
      if (encrypted)
        keepNotes << QStringLiteral(
            "Encrypted items are kept but stay locked. Only your recovery words can open them.");
      keepNotes << QStringLiteral("Photo albums on this NAS are not kept, but the files in them are.");
      v[QStringLiteral("keepNotes")] = keepNotes;
    }
  }
  v[QStringLiteral("pool")] = pool;
  // Stays empty until the user picks something, even for an unreachable NAS, whose files
  // choicesToSend() reports as keep.
  const auto chosen = state.choices.constFind(entry.registryKey);
  v[QStringLiteral("choice")] = chosen == state.choices.constEnd() ? QString() : poolChoiceName(*chosen);
  return v;
}

}  // namespace

DeleteAccountController::DeleteAccountController(DeleteAccountDeps deps, QObject* parent)
    : QObject(parent), deps_(std::move(deps)) {
  // Runs at once up to its first wait. Its first publish(std::nullopt, true) equals the initial
  // field values, so no signal is emitted from the constructor.
  scope_.start(runReload());
}

DeleteAccountController::~DeleteAccountController() {
  // A re-confirmation still asked for reads as not confirmed.
  if (reauth_) reauth_->set(false);
}

QVariantMap DeleteAccountController::view() const {
  QVariantMap v;
  v[QStringLiteral("hasValue")] = value_.has_value();
  v[QStringLiteral("loading")] = loading_;
  v[QStringLiteral("loadFailed")] = loadFailed();
  if (!value_) return v;
  const DeleteAccountState& s = *value_;
  v[QStringLiteral("deleting")] = s.deleting;
  v[QStringLiteral("error")] = s.error.value_or(QString());
  v[QStringLiteral("hasError")] = s.error.has_value();
  v[QStringLiteral("canDelete")] = s.canDelete();
  v[QStringLiteral("anyNeedsChoice")] = s.anyNeedsChoice();
  QVariantList entries;
  for (const DeletionPreviewEntry& entry : s.entries) entries << entryView(s, entry);
  v[QStringLiteral("entries")] = entries;
  return v;
}

void DeleteAccountController::publish(std::optional<DeleteAccountState> value, bool loading) {
  if (value == value_ && loading == loading_) return;
  value_ = std::move(value);
  loading_ = loading;
  emit stateChanged();
}

void DeleteAccountController::reload() {
  // A reload now would take the deleting state off the screen and, once loaded, let a second
  // confirmation start beside the running one.
  if (value_ && value_->deleting) return;
  scope_.start(runReload());
}

QCoro::Task<void> DeleteAccountController::runReload() {
  const int run = ++loadRun_;
  publish(std::nullopt, true);
  std::optional<DeleteAccountState> loaded = co_await scope_(loadOrNone());
  // Drops an overtaken load. With reloads 2 and 3 both running, loadRun_ is 3, so run 2 leaves
  // without publishing, whichever ends first.
  if (run != loadRun_) co_return;
  publish(std::move(loaded), false);
}

QCoro::Task<DeleteAccountState> DeleteAccountController::load() {
  std::shared_ptr<CloudApiClient> cloud = deps_.cloud ? deps_.cloud() : nullptr;
  if (!cloud) throw CloudApiException();
  QList<DeletionPreviewEntry> entries = co_await scope_(cloud->deletionPreview());
  DeleteAccountState state;
  state.entries = std::move(entries);
  // Every listing starts now; each is awaited in the preview's order.
  std::vector<QCoro::Task<std::optional<PoolFiles>>> listings;
  QStringList keys;
  for (const DeletionPreviewEntry& entry : state.entries) {
    if (entry.outcome != DeletionOutcome::unclaim) continue;
    // keys and listings grow together and skipped entries add to neither, so keys.at(i) belongs to
    // listings[i].
    keys << entry.registryKey;
    listings.push_back(listingOrNone(deps_.fetchPoolFiles, entry.registryKey));
  }
  for (size_t i = 0; i < listings.size(); ++i) {
    // The tasks are already running, so waiting in order costs no extra time: listings of 2 and 5
    // seconds take about 5 together, not 7.
    std::optional<PoolFiles> files = co_await scope_(std::move(listings[i]));
    state.poolFiles << PoolListing{keys.at(static_cast<qsizetype>(i)), std::move(files)};
  }
  co_return state;
}

// Leaves the reaction to a failed load to the caller: runReload() publishes it as loadFailed,
// while confirm() keeps the earlier preview.
QCoro::Task<std::optional<DeleteAccountState>> DeleteAccountController::loadOrNone() {
  std::optional<DeleteAccountState> loaded;
  try {
    DeleteAccountState state = co_await load();
    loaded = std::move(state);
  } catch (const std::exception&) {
    rethrowIfProgrammingError(kComponent);
    loaded.reset();
  }
  co_return loaded;
}

void DeleteAccountController::choose(const QString& registryKey, const QString& choice) {
  // An unknown name gives no choice, which the other overload ignores, so the earlier pick stays.
  choose(registryKey, poolChoiceFromName(choice));
}

void DeleteAccountController::choose(const QString& registryKey, std::optional<PoolChoice> choice) {
  if (!choice || !value_ || value_->deleting) return;
  // Changes a copy, so that publish() can compare old with new and stay silent when the same
  // choice is picked again.
  QMap<QString, PoolChoice> choices = value_->choices;
  choices.insert(registryKey, *choice);
  publish(value_->copyWith({.choices = std::move(choices)}));
}

// Sends at most two DELETEs, both with the choices taken at the start. A second demand for
// re-confirmation is not asked again but ends with kNotConfirmed.
QCoro::Task<void> DeleteAccountController::confirm(Reauthenticate reauthenticate) {
  if (!value_ || value_->deleting || !value_->canDelete()) co_return;
  const DeleteAccountState earlier = *value_;
  const QMap<QString, PoolChoice> choices = earlier.choicesToSend();
  // Held to the end, whoever watches the controller meanwhile.
  const std::shared_ptr<void> alive = deps_.keepAlive ? deps_.keepAlive() : nullptr;
  const std::function<void()> signOut = deps_.signOut;
  ++loadRun_;  // a reload still running must not replace what follows
  publish(earlier.copyWith({.deleting = true, .clearError = true}));
  std::shared_ptr<CloudApiClient> cloud = deps_.cloud ? deps_.cloud() : nullptr;

  Deletion sent = co_await scope_(sendDeletion(cloud, choices));
  if (sent.kind == Deletion::Kind::reauthRequired) {
    const bool confirmed = co_await scope_(confirmedOrFalse(std::move(reauthenticate)));
    if (!confirmed) {
      publish(earlier.copyWith({.deleting = false, .error = QString::fromUtf8(kNotConfirmed)}));
      co_return;
    }
    sent = co_await scope_(sendDeletion(cloud, choices));
  }

  if (sent.kind == Deletion::Kind::done) {
    // The state stays deleting: the router leaves once the sign-out lands.
    if (signOut) signOut();
    co_return;
  }
  if (sent.kind == Deletion::Kind::choiceRequired) {
    // Goes past runReload() so that the deleting state stays on screen and no loading state
    // flashes up in between.
    std::optional<DeleteAccountState> fresh = co_await scope_(loadOrNone());
    DeleteAccountState next = fresh ? std::move(*fresh) : earlier;
    // A fresh state has no choices, so the earlier ones are carried over without those the cloud
    // named. With reg-home and reg-office chosen and reg-home named, only reg-office stays.
    QMap<QString, PoolChoice> kept = earlier.choices;
    for (const QString& key : sent.registryKeys) kept.remove(key);
    publish(next.copyWith({.choices = std::move(kept), .deleting = false, .error = QString::fromUtf8(kChoose)}));
    co_return;
  }
  const char* text = sent.kind == Deletion::Kind::reauthRequired ? kNotConfirmed : kFailed;
  publish(earlier.copyWith({.deleting = false, .error = QString::fromUtf8(text)}));
}

void DeleteAccountController::confirmFromScreen() {
  scope_.start(confirm([this] { return askScreen(); }));
}

QCoro::Task<bool> DeleteAccountController::askScreen() {
  auto answer = Pending<bool>::create();
  // Set before the signals, so that a listener answering straight away finds the request in place.
  reauth_ = answer;
  emit reauthPendingChanged();
  emit reauthRequested();
  const bool confirmed = co_await scope_(*answer);
  // Clears the slot only while it still holds this request, not one that has taken its place.
  if (reauth_ == answer) {
    reauth_.reset();
    emit reauthPendingChanged();
  }
  co_return confirmed;
}

void DeleteAccountController::answerReauth(bool confirmed) {
  // Does nothing when no question is open. The slot is cleared by askScreen() once it resumes, so
  // reauthPending stays true until then.
  if (reauth_) reauth_->set(confirmed);
}

}  // namespace lk

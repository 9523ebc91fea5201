/*
 * Loads what the settings screens show into one state value and carries out the changes made
 * there. A load runs the account card read beside the NAS reads, replaces failed reads by
 * fallbacks and publishes everything in a single update. Several edits show the new value first,
 * send the request and put the old value back when it is refused; others change the state only
 * after the NAS has answered. All state writes pass through update(), which signals real
 * differences only. Requests are awaited through scope_, and OwnerGone marks the end of the
 * controller, after which its members must not be touched.
 */
#include "features/settings/settings_controller.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "core/account/account_card_store.h"
#include "core/api/api_exception.h"
#include "core/bugreport/programming_error.h"
#include "core/identity/firebase_auth_service.h"
#include "core/utils/detached.h"
#include "core/utils/json/json_read.h"
#include "core/utils/timer_source.h"
#include "features/auth/totp/totp_flows.h"
#include "features/members/avatar_service.h"
#include "features/settings/list_restore.h"
#include "features/settings/settings_repository.h"

namespace lk {

namespace {

const QString kComponent = QStringLiteral("settings");

// Reads one character per byte, so the constants passed here must be ASCII or Latin-1: a dash
// stored as three UTF-8 bytes would come out as three wrong characters.
QString text(const char* latin1) { return QString::fromLatin1(latin1); }

// One read of the load: its value, or its fallback and whether it was used.
template <typename T>
struct Read {
  // Usable in both cases, since a failed read puts its fallback here.
  T value;
  // Tells a fallback from a real answer that looks the same, such as an empty list from a NAS that
  // has no tokens.
  bool failed = false;
};

using CardAnswer = Pending<std::optional<AccountCard>>;

// The card read of one load: settles `answer` (none on failure); the load's timer
// settles it first when the read takes longer than its budget.
QCoro::Task<void> deliverCard(std::shared_ptr<AccountCardStore> store, std::shared_ptr<CardAnswer> answer) {
  std::optional<AccountCard> card;
  try {
    if (store) {
      auto read = co_await store->read(false);
      card = std::move(read);
    }
  } catch (...) {
    rethrowIfProgrammingError(kComponent);
  }
  // This stands after the handler so that a recoverable failure, or a missing store, settles the
  // answer too. Otherwise the load would wait until the timer fires, or without end when there is
  // no timer.
  answer->set(std::move(card));
}

// A read through the repository that gives its fallback on any recoverable failure.
// It keeps the repository and touches no controller, so it may outlive one.
template <typename T, typename Call>
QCoro::Task<Read<T>> readOr(std::shared_ptr<SettingsRepository> repository, Call call, T fallback) {
  // Stays empty when the call throws, which is how the code after the handler tells a failure from
  // a success that happens to equal the fallback.
  std::optional<T> value;
  try {
    // A missing repository takes the same path as a failed request, so a load without a connection
    // still ends with fallbacks.
    if (!repository) throw ApiException(text(api_codes::kNotConnected), text(api_codes::kNotConnectedMessage));
    // The call gets a plain reference; the shared pointer in this coroutine's frame keeps the
    // repository alive until the request has ended.
    T got = co_await call(*repository);
    value.emplace(std::move(got));
  } catch (...) {
    rethrowIfProgrammingError(kComponent);
  }
  if (!value) co_return Read<T>{std::move(fallback), true};
  co_return Read<T>{std::move(*value), false};
}

// Trimming serves only as the test for blankness: a value of spaces gives an empty string, while a
// value with text comes back as it was, outer spaces included.
QString trimmedOrEmpty(const QString& value) { return value.trimmed().isEmpty() ? QString() : value; }

// The profile when the NAS cannot give it: the card's name and e-mail, else the cloud
// identity's, else "Offline User" and empty; no id, no role.
QCoro::Task<Read<UserProfile>> profileOr(std::shared_ptr<SettingsRepository> repository,
                                         std::shared_ptr<CardAnswer> card,
                                         std::shared_ptr<FirebaseAuthService> identity) {
  auto read = readOr<UserProfile>(
      std::move(repository), [](SettingsRepository& r) { return r.getProfile(); }, UserProfile());
  Read<UserProfile> got = co_await std::move(read);
  if (!got.failed) co_return got;

  // Only a failed profile read waits for the card, and the load's timer bounds that wait when
  // there is one. The same answer is awaited again later in init().
  std::optional<AccountCard> answer = co_await *card;
  std::optional<CardProfile> cardProfile = answer ? answer->profile : std::nullopt;
  std::optional<FirebaseAuthUser> user;
  if (identity) {
    try {
      auto current = co_await identity->getCurrentUser();
      user = std::move(current);
    } catch (...) {
      rethrowIfProgrammingError(kComponent);
    }
  }
  // Name and e-mail fall back separately: a card with a blank name but a filled e-mail gives the
  // identity's name together with the card's e-mail.
  QString name = cardProfile ? trimmedOrEmpty(cardProfile->displayName) : QString();
  if (name.isEmpty() && user && user->displayName) name = trimmedOrEmpty(*user->displayName);
  if (name.isEmpty()) name = text(SettingsController::kOfflineUser);
  QString email = cardProfile ? trimmedOrEmpty(cardProfile->email) : QString();
  if (email.isEmpty() && user && user->email) email = *user->email;

  UserProfile fallback;
  fallback.displayName = name;
  fallback.email = email;
  fallback.avatarUrl = cardProfile ? cardProfile->avatarUrl : std::nullopt;
  // Still flagged as failed, although the profile can be shown, so that the load reports its
  // error.
  co_return Read<UserProfile>{std::move(fallback), true};
}

// The cloud identity's copy of the profile, not awaited; its failures are ignored.
QCoro::Task<void> tellIdentity(std::shared_ptr<FirebaseAuthService> identity, QString displayName, QString email) {
  try {
    co_await identity->updateProfile(displayName, email);
  } catch (...) {
    rethrowIfProgrammingError(kComponent);
  }
}

// Holds its own reference to the load, because load_ is reset before the waiters go on. Several
// callers can wait for the same load this way.
QCoro::Task<void> awaitLoad(std::shared_ptr<Pending<>> load) { co_await *load; }

// Puts a token removed from `kept` back into `current` (tokens made meanwhile are
// newer and stay first).
QList<WebDavToken> withTokensBack(QList<WebDavToken> current, const QList<WebDavToken>& kept, const QString& id) {
  return settings::withEntryBack(std::move(current), kept, id, [](const WebDavToken& t) { return t.id; });
}

// The pointer leads into the given list and is valid only while that list is unchanged. Callers
// working on state_ must copy what they need before the next update(). Null means that no task has
// the id.
const ScheduledTask* findTask(const QList<ScheduledTask>& tasks, const QString& id) {
  const auto found = std::find_if(tasks.cbegin(), tasks.cend(), [&id](const ScheduledTask& t) { return t.id == id; });
  return found == tasks.cend() ? nullptr : &*found;
}

// The list with that task's enabled flag set (the other tasks as they are).
QList<ScheduledTask> withTaskEnabled(QList<ScheduledTask> tasks, const QString& id, bool enabled) {
  for (ScheduledTask& task : tasks)
    if (task.id == id) task.enabled = enabled;
  return tasks;
}

// The rows with `type`'s pair replaced (or added last), or removed when none.
NotificationPrefRows withPref(NotificationPrefRows rows, const QString& type, std::optional<NotificationPrefs> prefs) {
  for (qsizetype i = 0; i < rows.size(); ++i) {
    if (rows.at(i).first != type) continue;
    if (prefs) {
      rows[i].second = *prefs;
    } else {
      rows.removeAt(i);
    }
    return rows;
  }
  if (prefs) rows.append({type, *prefs});
  return rows;
}

// None means that the type has no row, which differs from a row with default values: handed back
// to withPref, it removes the row again.
std::optional<NotificationPrefs> prefOf(const NotificationPrefRows& rows, const QString& type) {
  for (const auto& [rowType, prefs] : rows)
    if (rowType == type) return prefs;
  return std::nullopt;
}

CardProfile newCardProfile(const QString& displayName, const QString& email, const QDateTime& now) {
  CardProfile profile;
  profile.displayName = displayName;
  profile.email = email;
  profile.updatedAt = CardTime(now.toUTC());
  return profile;
}

}  // namespace

SettingsController::SettingsController(SettingsControllerDeps deps, QObject* parent)
    : QObject(parent), deps_(std::move(deps)) {
  // The load starts inside the constructor and calls into deps_ at once, so those functions must
  // be ready before the controller is made.
  requestReload();
}

// A load still running writes nothing (its awaits end with the scope); whoever waits
// for it goes on at the next turn of the event loop.
SettingsController::~SettingsController() {
  // Settled with set() and not fail(), so whoever waits sees an ordinary end even though nothing
  // was loaded.
  if (load_) std::exchange(load_, nullptr)->set();
}

// Asks deps_ on each call and keeps nothing, so a request goes to the repository that is current
// when it starts. Callers hold the returned pointer across their awaits. Throwing instead of
// returning null gives a missing connection the same handling as a refused request.
std::shared_ptr<SettingsRepository> SettingsController::repository() const {
  std::shared_ptr<SettingsRepository> repository = deps_.repository ? deps_.repository() : nullptr;
  if (!repository) throw ApiException(text(api_codes::kNotConnected), text(api_codes::kNotConnectedMessage));
  return repository;
}

void SettingsController::update(const SettingsChanges& changes) {
  SettingsState next = state_.copyWith(changes);
  // An equal state emits nothing, so callers may send changes without first checking whether they
  // alter anything.
  if (next == state_) return;
  // The state is replaced before the signal, so a slot that runs directly already reads the new
  // values. References into the old state end here.
  state_ = std::move(next);
  emit stateChanged();
}

void SettingsController::clearError() {
  // The empty change set has an effect only because copyWith is expected to drop an old error when
  // the changes name none.
  const SettingsChanges none;
  update(none);
}

// One request through the current repository (and, with reReadList, the task list
// read again): none when it went through, else its failure's text: an ApiException's
// message, else fallback; without a fallback only an ApiException is caught, any other
// failure reaches the caller.
template <typename Call>
QCoro::Task<std::optional<QString>> SettingsController::attempt(Call call, const char* fallback, bool reReadList) {
  std::optional<QString> failed;
  try {
    // Fetched inside the try, so that a missing connection is returned as a message like any other
    // ApiException.
    std::shared_ptr<SettingsRepository> repo = repository();
    co_await scope_(call(*repo));
    // Part of the same try: a list that cannot be read again makes the whole attempt count as
    // failed.
    if (reReadList) co_await reReadTasks(repo);
  } catch (const OwnerGone&) {
    throw;
  } catch (const ApiException& e) {
    failed = e.message();
  } catch (...) {
    if (!fallback) throw;
    rethrowIfProgrammingError(kComponent);
    failed = text(fallback);
  }
  co_return failed;
}

// --- The load ---

QCoro::Task<void> SettingsController::reload() {
  std::shared_ptr<Pending<>> load = load_;
  if (!load) {
    load = Pending<>::create();
    // Stored before the start, because a load that ends inside start() has to find itself in load_
    // to clear it. Stored afterwards, a finished load would stay there and later reloads would
    // return without reading.
    load_ = load;
    scope_.start(runLoad(load));  // may end before start returns
  }
  return awaitLoad(std::move(load));
}

void SettingsController::requestReload() { scope_.start(reload()); }

QCoro::Task<void> SettingsController::runLoad(std::shared_ptr<Pending<>> load) {
  try {
    co_await init();
  } catch (const OwnerGone&) {
    throw;  // the destructor settled the load
  } catch (...) {
    if (load_ == load) load_.reset();
    load->fail(std::current_exception());
    throw;
  }
  // Cleared before the waiters are settled, so one that calls reload() again starts a fresh load.
  // The comparison keeps this load from clearing another one.
  if (load_ == load) load_.reset();
  load->set();
}

// Starts all reads first, then collects them, then asks for the index status of the drives found,
// and takes the card last. Nothing reaches the state before the final update.
QCoro::Task<void> SettingsController::init() {
  try {
    // The card first, on its own budget, beside the NAS reads.
    auto card = CardAnswer::create();
    TimerSource* timers = deps_.timers;
    // The callback holds the answer and not the controller, so it may fire after the controller is
    // gone. Without a timer source there is no budget, and the load waits for the card read
    // itself.
    const TimerSource::TimerId budget =
        timers ? timers->schedule(kCardBudgetMs, [card] { card->set(std::nullopt); }) : 0;
    runDetached(deliverCard(deps_.accountCardStore ? deps_.accountCardStore() : nullptr, card));

    // One repository serves every read of this load, so its values come from the same one even
    // when the connection changes in between.
    std::shared_ptr<SettingsRepository> repo = deps_.repository ? deps_.repository() : nullptr;
    std::shared_ptr<FirebaseAuthService> identity = deps_.identity ? deps_.identity() : nullptr;
    // The nine reads start here, at once (tasks run up to their request when made).
    auto profileRead = profileOr(repo, card, identity);
    auto membersRead =
        readOr<QList<settings::NasMember>>(repo, [](SettingsRepository& r) { return r.getMembers(); }, {});
    auto drivesRead = readOr<QList<StorageDrive>>(repo, [](SettingsRepository& r) { return r.getDrives(); }, {});
    auto tasksRead =
        readOr<QList<ScheduledTask>>(repo, [](SettingsRepository& r) { return r.getScheduledTasks(); }, {});
    auto remoteRead = readOr<RemoteAccessConfig>(
        repo, [](SettingsRepository& r) { return r.getRemoteAccess(); }, RemoteAccessConfig());
    auto tokensRead = readOr<QList<WebDavToken>>(repo, [](SettingsRepository& r) { return r.getWebDavTokens(); }, {});
    auto prefsRead = readOr<NotificationPrefs>(
        repo, [](SettingsRepository& r) { return r.getNotificationPrefs(); }, NotificationPrefs());
    auto eventPrefsRead = readOr<NotificationPrefRows>(
        repo, [](SettingsRepository& r) { return r.getEventNotificationPrefs(); },
        eventNotificationPrefs(NotificationPrefRows()));
    auto totpRead = readOr<TotpStatus>(
        repo, [](SettingsRepository& r) { return r.getTotpStatus(); }, TotpStatus());

    // Awaiting in turn does not run the reads in turn, as they are all under way: nine reads of
    // 100 ms each take about 100 ms together, not 900.
    Read<UserProfile> profile = co_await scope_(std::move(profileRead));
    Read<QList<settings::NasMember>> members = co_await scope_(std::move(membersRead));
    Read<QList<StorageDrive>> drives = co_await scope_(std::move(drivesRead));
    Read<QList<ScheduledTask>> tasks = co_await scope_(std::move(tasksRead));
    Read<RemoteAccessConfig> remote = co_await scope_(std::move(remoteRead));
    Read<QList<WebDavToken>> tokens = co_await scope_(std::move(tokensRead));
    Read<NotificationPrefs> prefs = co_await scope_(std::move(prefsRead));
    Read<NotificationPrefRows> eventPrefs = co_await scope_(std::move(eventPrefsRead));
    Read<TotpStatus> totp = co_await scope_(std::move(totpRead));
    // A failed two-factor read leaves no mark.
    const bool marked = profile.failed || members.failed || drives.failed || tasks.failed || remote.failed ||
                        tokens.failed || prefs.failed || eventPrefs.failed;

    // Every drive's index status at once; a failed one stays out.
    std::vector<std::pair<QString, QCoro::Task<Read<DriveIndexStatus>>>> indexReads;
    // The requests are made in this loop and awaited in the next; awaiting here would ask one
    // drive after another. A failed drive read left an empty list, so nothing is asked then.
    for (const StorageDrive& drive : drives.value) {
      const QString id = drive.id;
      auto read = readOr<DriveIndexStatus>(
          repo, [id](SettingsRepository& r) { return r.getDriveIndexStatus(id); }, DriveIndexStatus());
      indexReads.emplace_back(id, std::move(read));
    }
    QMap<QString, DriveIndexStatus> indexStatus;
    for (auto& [id, read] : indexReads) {
      Read<DriveIndexStatus> status = co_await scope_(std::move(read));
      // A failed status does not mark the load either: the drive's missing entry is the only sign
      // of it.
      if (!status.failed) indexStatus.insert(id, status.value);
    }

    // The rest of the card's budget.
    std::optional<AccountCard> cardValue = co_await scope_(*card);
    // Cancelled only once the card is settled. Any earlier, a card read that hangs would hold up
    // the load.
    if (timers) timers->cancel(budget);
    std::optional<QByteArray> avatar;
    std::optional<QString> role;
    if (cardValue) {
      avatar = tryDecodeAvatar(cardValue->profile ? cardValue->profile->avatarB64 : std::nullopt);
      const std::optional<CardNasEntry> active = cardValue->activeNas();
      if (active) role = active->role;
    }

    // One change set for the whole load, so listeners see a single step and never a mix of old and
    // new parts.
    SettingsChanges c;
    c.profile = std::move(profile.value);
    c.members = std::move(members.value);
    c.drives = std::move(drives.value);
    c.scheduledTasks = std::move(tasks.value);
    c.remoteAccess = std::move(remote.value);
    c.webDavTokens = std::move(tokens.value);
    c.notificationPrefs = prefs.value;
    c.eventNotificationPrefs = std::move(eventPrefs.value);
    c.totpStatus = totp.value;
    c.driveIndexStatus = std::move(indexStatus);
    c.avatarBytes = std::move(avatar);
    c.cachedRole = std::move(role);
    // Only a load without a marked failure lifts the flag; otherwise it stays as it was.
    if (!marked) c.remoteAccessUnconfirmed = false;
    c.isLoading = false;
    if (marked) c.error = text(kLoadFailed);
    update(c);
  } catch (const OwnerGone&) {
    throw;
  } catch (...) {
    rethrowIfProgrammingError(kComponent);
    // Takes the screen out of its loading state with an error, and leaves the values shown so far
    // in place.
    SettingsChanges c;
    c.isLoading = false;
    c.error = text(kLoadFailed);
    update(c);
  }
}

// --- Profile ---

QCoro::Task<bool> SettingsController::updateProfile(QString displayName, QString email) {
  const UserProfile kept = state_.profile;
  SettingsChanges shown;
  shown.profile = kept.copyWith(displayName, email);
  update(shown);
  std::optional<QString> refused;
  UserProfile reply;
  std::shared_ptr<SettingsRepository> repo;
  // Recorded here and acted on after the handlers, because C++ allows no co_await inside a catch
  // block.
  bool unreadable = false;
  try {
    repo = repository();
    auto sent = co_await scope_(repo->updateProfile(displayName, email));
    reply = std::move(sent);
  } catch (const ApiException& e) {
    refused = e.message();
  } catch (const OwnerGone&) {
    throw;
  } catch (const JsonFormatError&) {
    // The NAS took the request but its answer cannot be read: what it holds now is
    // not known, so the profile is read again rather than shown as saved.
    unreadable = true;
    refused = text(kProfileSaveFailed);
  }
  if (refused) {
    SettingsChanges back;
    back.profile = kept;
    if (unreadable) {
      // The repository is set here, since the flag is raised only for an answer to a request made
      // through it. If this read fails as well, the earlier profile is shown.
      std::optional<UserProfile> held = co_await scope_(reReadProfile(repo));
      if (held) back.profile = std::move(*held);
    }
    back.error = refused;
    update(back);
    co_return false;
  }
  SettingsChanges stored;
  stored.profile = reply;
  update(stored);
  // From here on the name is the one the NAS answered with, while the e-mail is the one passed in.
  const QString name = reply.displayName;
  co_await scope_(syncCardProfile(name, email));
  std::shared_ptr<FirebaseAuthService> identity = deps_.identity ? deps_.identity() : nullptr;
  if (identity) runDetached(tellIdentity(std::move(identity), name, email));
  co_return true;
}

// The NAS's profile, or none when it cannot be read either.
QCoro::Task<std::optional<UserProfile>> SettingsController::reReadProfile(std::shared_ptr<SettingsRepository> repo) {
  try {
    auto read = co_await scope_(repo->getProfile());
    co_return std::optional<UserProfile>(std::move(read));
  } catch (const OwnerGone&) {
    throw;
  } catch (...) {
    rethrowIfProgrammingError(kComponent);
  }
  co_return std::nullopt;
}

// The card's profile with the new name and e-mail (a new one when the card has none);
// every failure is ignored.
QCoro::Task<void> SettingsController::syncCardProfile(QString displayName, QString email) {
  try {
    std::shared_ptr<AccountCardStore> store = deps_.accountCardStore ? deps_.accountCardStore() : nullptr;
    if (!store) co_return;
    const QDateTime now = deps_.timers ? deps_.timers->now() : QDateTime::currentDateTimeUtc();
    auto read = co_await scope_(store->read(false));
    std::optional<AccountCard> card = std::move(read);
    // An existing profile is the base, so fields not named in the copy below, such as the photo,
    // are carried over.
    const CardProfile base = card && card->profile ? *card->profile : newCardProfile(displayName, email, now);
    const CardProfile next = base.copyWith(CardTime(now.toUTC()), displayName, email);
    co_await scope_(store->writeProfile(next));
  } catch (const OwnerGone&) {
    throw;
  } catch (...) {
    rethrowIfProgrammingError(kComponent);
  }
}

// Gives none both on success and when the user cancels the picker; any text returned is a message
// to show. The photo is stored in the account card, not sent through the settings repository.
QCoro::Task<std::optional<QString>> SettingsController::updateAvatar() {
  AvatarService* avatarService = deps_.avatarService ? deps_.avatarService() : nullptr;
  if (!avatarService) co_return text(kPhotoUnusable);
  AvatarPickResult picked = co_await scope_(avatarService->pickAndEncode());
  if (picked.cancelled) co_return std::nullopt;
  if (!picked.bytes || picked.bytes->isEmpty()) co_return text(kPhotoUnusable);
  const QByteArray bytes = *picked.bytes;

  SettingsChanges uploading;
  // Raised only after a usable photo was picked. Each way out from here has to lower it again: the
  // success branch does so together with the new photo, the handled failures at the end.
  uploading.avatarUploading = true;
  update(uploading);
  std::optional<QString> outcome;
  try {
    std::shared_ptr<AccountCardStore> store = deps_.accountCardStore ? deps_.accountCardStore() : nullptr;
    // Thrown into the handler below, so a missing store ends like a failed write and the uploading
    // flag is lowered.
    if (!store) throw RecoverableError(QStringLiteral("no account card store"));
    const QDateTime now = deps_.timers ? deps_.timers->now() : QDateTime::currentDateTimeUtc();
    auto read = co_await scope_(store->read(false));
    std::optional<AccountCard> card = std::move(read);
    // Kept so that the card can be put back if the write is not taken.
    const std::optional<CardProfile> earlier = card ? card->profile : std::nullopt;
    const CardProfile base = earlier ? *earlier : newCardProfile(state_.profile.displayName, state_.profile.email, now);
    const QString encoded = QString::fromLatin1(bytes.toBase64());
    // The two empty arguments leave name and e-mail as they are; only the time and the photo
    // change.
    const CardProfile next = base.copyWith(CardTime(now.toUTC()), std::nullopt, std::nullopt, encoded);
    const bool taken = co_await scope_(store->writeProfile(next));
    if (taken) {
      SettingsChanges done;
      done.avatarBytes = bytes;
      done.avatarUploading = false;
      update(done);
      if (deps_.refreshAccountCard) deps_.refreshAccountCard();
      co_return std::nullopt;
    }
    // Only the cache holds the new photo now: the card goes back to what it was.
    if (earlier) co_await scope_(store->writeProfile(*earlier));
    outcome = text(kPhotoUploadFailed);
  } catch (const OwnerGone&) {
    throw;
  } catch (...) {
    rethrowIfProgrammingError(kComponent);
    outcome = text(kPhotoUploadFailed);
  }
  SettingsChanges ended;
  ended.avatarUploading = false;
  update(ended);
  co_return outcome;
}

// --- Two-factor ---

QCoro::Task<void> SettingsController::refreshTotpStatus() {
  std::optional<TotpStatus> status;
  try {
    std::shared_ptr<SettingsRepository> repo = repository();
    auto read = co_await scope_(repo->getTotpStatus());
    status = read;
  } catch (const OwnerGone&) {
    throw;
  } catch (...) {
    rethrowIfProgrammingError(kComponent);
  }
  if (!status) co_return;
  SettingsChanges c;
  c.totpStatus = *status;
  update(c);
}

// Nothing is shown in advance here; the state changes only after the NAS has accepted the code.
// The returned text is for the caller to show and is not put into the state.
QCoro::Task<std::optional<QString>> SettingsController::disableTotp(QString code) {
  std::optional<QString> refused;
  try {
    std::shared_ptr<SettingsRepository> repo = repository();
    co_await scope_(repo->disableTotp(code));
  } catch (const OwnerGone&) {
    throw;
  } catch (const ApiException& e) {
    refused = totpErrorMessage(e);
  } catch (...) {
    rethrowIfProgrammingError(kComponent);
    refused = text(kDisableTotpFailed);
  }
  if (refused) co_return refused;
  SettingsChanges c;
  // Built from the state as it is after the request, with the requirement left alone.
  c.totpStatus = state_.totpStatus.copyWith(false, std::nullopt);
  update(c);
  co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> SettingsController::setRequireTotp(bool required) {
  // Only this flag is kept, not the whole status. If it was false, true is shown and then refused,
  // false returns while the rest of the status is taken from the state at that time.
  const bool kept = state_.totpStatus.required;
  SettingsChanges shown;
  shown.totpStatus = state_.totpStatus.copyWith(std::nullopt, required);
  update(shown);
  auto sent = attempt([required](SettingsRepository& r) { return r.setRequireTotp(required); }, kRequireTotpFailed);
  std::optional<QString> refused = co_await std::move(sent);
  if (!refused) co_return std::nullopt;
  // Only the requirement goes back: an enrolment read meanwhile stays.
  SettingsChanges back;
  back.totpStatus = state_.totpStatus.copyWith(std::nullopt, kept);
  update(back);
  co_return refused;
}

// --- WebDAV tokens ---

QCoro::Task<std::optional<WebDavToken>> SettingsController::createWebDavToken(QString label) {
  clearError();
  std::optional<QString> refused;
  std::optional<WebDavToken> created;
  try {
    std::shared_ptr<SettingsRepository> repo = repository();
    auto made = co_await scope_(repo->createWebDavToken(label));
    created = std::move(made);
  } catch (const ApiException& e) {
    refused = e.message();
  }
  if (refused) {
    SettingsChanges c;
    c.error = refused;
    update(c);
    co_return std::nullopt;
  }
  // The token is present here: a refusal has returned above, and any other failure has left the
  // coroutine.
  WebDavToken listed = *created;
  listed.token.reset();  // the secret goes to the caller alone
  // Read after the request, so list changes made meanwhile are kept. The new token goes first, the
  // order that withTokensBack relies on.
  QList<WebDavToken> tokens = state_.webDavTokens;
  tokens.prepend(listed);
  SettingsChanges c;
  c.webDavTokens = std::move(tokens);
  update(c);
  co_return created;
}

QCoro::Task<void> SettingsController::revokeWebDavToken(QString tokenId) {
  // The full list is kept, not just the token, because putting it back needs the old neighbours.
  // If t2 is removed from t3, t2, t1 and t4 is made before the refusal, t2 returns and t4 stays
  // first.
  const QList<WebDavToken> kept = state_.webDavTokens;
  QList<WebDavToken> without = kept;
  without.removeIf([&tokenId](const WebDavToken& t) { return t.id == tokenId; });
  SettingsChanges shown;
  shown.webDavTokens = std::move(without);
  update(shown);
  auto sent = attempt([tokenId](SettingsRepository& r) { return r.revokeWebDavToken(tokenId); });
  std::optional<QString> refused = co_await std::move(sent);
  if (!refused) co_return;
  SettingsChanges back;
  back.webDavTokens = withTokensBack(state_.webDavTokens, kept, tokenId);
  back.error = refused;
  update(back);
}

// --- Notification preferences ---

QCoro::Task<void> SettingsController::updateNotificationPrefs(std::optional<bool> emailEnabled,
                                                              std::optional<bool> pushEnabled) {
  const NotificationPrefs kept = state_.notificationPrefs;
  // An argument left out keeps its current value: with both on, emailEnabled = false gives e-mail
  // off and push on. The request carries the complete pair.
  const NotificationPrefs next = kept.copyWith(emailEnabled, pushEnabled);
  SettingsChanges shown;
  shown.notificationPrefs = next;
  update(shown);
  auto sent = attempt([next](SettingsRepository& r) { return r.updateNotificationPrefs(next); });
  std::optional<QString> refused = co_await std::move(sent);
  if (!refused) co_return;
  SettingsChanges back;
  back.notificationPrefs = kept;
  back.error = refused;
  update(back);
}

QCoro::Task<void> SettingsController::updateEventNotificationPrefs(QString eventType, std::optional<bool> emailEnabled,
                                                                   std::optional<bool> pushEnabled) {
  // None is remembered as such, so that a refusal removes the row shown in advance instead of
  // leaving a default pair behind.
  const std::optional<NotificationPrefs> kept = prefOf(state_.eventNotificationPrefs, eventType);
  // A type without a row starts from the default pair, and only the given switches are changed on
  // it.
  const NotificationPrefs next = kept.value_or(NotificationPrefs()).copyWith(emailEnabled, pushEnabled);
  SettingsChanges shown;
  shown.eventNotificationPrefs = withPref(state_.eventNotificationPrefs, eventType, next);
  update(shown);
  auto sent = attempt([eventType, next](SettingsRepository& r) { return r.setPref(eventType, next); });
  std::optional<QString> refused = co_await std::move(sent);
  if (!refused) co_return;
  // That type's pair goes back (or away, when the map had none); the others stay.
  SettingsChanges back;
  back.eventNotificationPrefs = withPref(state_.eventNotificationPrefs, eventType, kept);
  back.error = refused;
  update(back);
}

// --- Scheduled tasks ---

QCoro::Task<void> SettingsController::reReadTasks(std::shared_ptr<SettingsRepository> repo) {
  auto tasks = co_await scope_(repo->getScheduledTasks());
  SettingsChanges c;
  c.scheduledTasks = std::move(tasks);
  update(c);
}

void SettingsController::showError(const std::optional<QString>& error) {
  if (!error) return;
  SettingsChanges c;
  c.error = error;
  update(c);
}

// The new task is not added here: it appears when the list is read again, which the last argument
// of attempt() asks for.
QCoro::Task<void> SettingsController::addScheduledTask(QString name, QString cronExpr, bool enabled) {
  clearError();
  auto sent = attempt(
      [name, cronExpr, enabled](SettingsRepository& r) { return r.createScheduledTask(name, cronExpr, enabled); },
      kCreateTaskFailed, true);
  std::optional<QString> failed = co_await std::move(sent);
  showError(failed);
}

QCoro::Task<void> SettingsController::updateScheduledTaskConfig(QString taskId, QJsonObject config) {
  const ScheduledTask* found = findTask(state_.scheduledTasks, taskId);
  // Thrown before anything is sent or changed, so an unknown id leaves the state as it was.
  if (!found) throw UnknownScheduledTask(taskId);
  // Copied before clearError(), which may replace the state that the found pointer leads into.
  // Both values go back unchanged with the new config.
  const QString cronExpr = found->cronExpr;
  const bool enabled = found->enabled;
  clearError();
  auto sent = attempt([taskId, config, cronExpr, enabled](
                          SettingsRepository& r) { return r.updateScheduledTask(taskId, config, cronExpr, enabled); },
                      kUpdateTaskFailed, true);
  std::optional<QString> failed = co_await std::move(sent);
  showError(failed);
}

QCoro::Task<void> SettingsController::toggleScheduledTask(QString taskId) {
  const ScheduledTask* found = findTask(state_.scheduledTasks, taskId);
  if (!found) throw UnknownScheduledTask(taskId);
  // A copy, because the update below replaces the list. It supplies the config and schedule for
  // the request and the old flag for a refusal.
  const ScheduledTask task = *found;
  const bool inverted = !task.enabled;
  SettingsChanges shown;
  shown.scheduledTasks = withTaskEnabled(state_.scheduledTasks, taskId, inverted);
  update(shown);
  auto sent = attempt(
      [task, inverted](SettingsRepository& r) {
        return r.updateScheduledTask(task.id, task.config, task.cronExpr, inverted);
      },
      kUpdateTaskFailed);
  std::optional<QString> failed = co_await std::move(sent);
  if (!failed) co_return;
  // Only this task's flag goes back; other tasks' toggles meanwhile stay.
  SettingsChanges back;
  back.scheduledTasks = withTaskEnabled(state_.scheduledTasks, taskId, task.enabled);
  back.error = failed;
  update(back);
}

// The task stays in the shown list until the NAS has deleted it and the list has been read again.
QCoro::Task<void> SettingsController::deleteScheduledTask(QString taskId) {
  clearError();
  auto sent =
      attempt([taskId](SettingsRepository& r) { return r.deleteScheduledTask(taskId); }, kDeleteTaskFailed, true);
  std::optional<QString> failed = co_await std::move(sent);
  showError(failed);
}

QCoro::Task<bool> SettingsController::runTaskNow(QString taskId) {
  // A second call for a task that is still running sends nothing and returns false without an
  // error.
  if (state_.runningTaskIds.contains(taskId)) co_return false;
  QSet<QString> running = state_.runningTaskIds;
  running.insert(taskId);
  SettingsChanges started;
  started.runningTaskIds = std::move(running);
  update(started);
  auto sent = attempt([taskId](SettingsRepository& r) { return r.runScheduledTaskNow(taskId); }, kRunTaskFailed);
  std::optional<QString> failed = co_await std::move(sent);
  // Taken from the state again, because other tasks may have started or ended during the request.
  // If A and B run and A ends, B must remain; the set built before the request would not contain a
  // B started later.
  QSet<QString> rest = state_.runningTaskIds;
  rest.remove(taskId);
  SettingsChanges ended;
  ended.runningTaskIds = std::move(rest);
  ended.error = failed;
  update(ended);
  co_return !failed;
}

// --- Drives ---

QCoro::Task<void> SettingsController::renameDevice(QString name) {
  std::shared_ptr<SettingsRepository> repo = repository();
  const QString confirmed = co_await scope_(repo->renameDevice(name));
  const std::optional<ConnectionProfile> current = deps_.currentProfile ? deps_.currentProfile() : std::nullopt;
  if (!current) co_return;
  // Only the name changes: device id and P2P details stay, so a P2P session stays open.
  ConnectionProfile renamed = *current;
  // The name confirmed by the NAS is used, not the one typed.
  renamed.deviceName = confirmed;
  if (deps_.persistProfile) {
    auto persist = deps_.persistProfile(renamed);
    co_await scope_(std::move(persist));
  }
  if (deps_.configure) {
    auto configuring = deps_.configure(renamed);
    co_await scope_(std::move(configuring));
  }
  co_await recordRename(std::move(renamed));
}

// The account card's entry with the new name, made active; an entry that exists keeps
// its role, addresses, registry key and (through the store's merge) its custom-domain
// and P2P blocks. The NAS took the name already, so failures here are ignored.
QCoro::Task<void> SettingsController::recordRename(ConnectionProfile renamed) {
  try {
    std::shared_ptr<AccountCardStore> store = deps_.accountCardStore ? deps_.accountCardStore() : nullptr;
    if (store) {
      const std::optional<AccountCard> card = co_await scope_(store->read(false));
      // Points into the card above, which has to live until the entry is built.
      const CardNasEntry* existing = card ? card->find(renamed.deviceId) : nullptr;
      const QDateTime now = deps_.timers ? deps_.timers->now() : QDateTime::currentDateTimeUtc();
      CardNasEntry entry = CardNasEntry::fromConnectionProfile(renamed, CardTime(now.toUTC()),
                                                               existing ? existing->role : QStringLiteral("admin"),
                                                               existing ? existing->registryKey : std::nullopt);
      if (existing) {
        // The addresses already on the card win over those derived from the connection profile.
        entry.lan = existing->lan;
        entry.cloudflare = existing->cloudflare;
      }
      entry.customDomain = CustomDomainDetails();
      entry.p2p = P2PDetails();
      auto upsert = store->upsertNas(std::move(entry), true);
      co_await scope_(std::move(upsert));
    }
  } catch (...) {
    rethrowIfProgrammingError(kComponent);
  }
  if (deps_.focusDashboardOn) deps_.focusDashboardOn(renamed.deviceId);
}

// Works on the shown list alone and sends no request, so the next load puts its own values in
// place. An unknown id leaves the list equal, and then update() has no drive change to signal.
void SettingsController::toggleDriveMount(const QString& driveId) {
  QList<StorageDrive> drives = state_.drives;
  for (StorageDrive& drive : drives)
    if (drive.id == driveId) drive.isAvailable = !drive.isAvailable;
  SettingsChanges c;
  c.drives = std::move(drives);
  update(c);
}

}  // namespace lk

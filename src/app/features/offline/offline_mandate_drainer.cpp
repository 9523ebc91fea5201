/*
 * Uploads the unsaved offline edits of signed-out accounts, one mandate after another, and writes
 * each outcome back to the mandate's record. A drain runs from drainAll through run and
 * drainMandates to drainOne, which checks the expiry, finds an endpoint, builds a Stack, drains
 * its queue and then ends in endWith or saveAndComplete. running_ lets later callers join the
 * drain in progress, while busySlug_ and idle_ tell untilIdle which namespace is in use. The
 * account may sign in again at any suspension, so both endings read the record afresh and go on
 * only while it is active.
 */
#include "features/offline/offline_mandate_drainer.h"

#include <QDebug>

#include "core/bugreport/log_entry.h"
#include "core/bugreport/programming_error.h"
#include "core/http/http_client.h"
#include "core/identity/user_namespace.h"
#include "core/network/connection_profile.h"
#include "core/notifications/local_notifier.h"
#include "core/utils/json/json_read.h"
#include "core/utils/timer_source.h"
#include "features/files/files_repository.h"
#include "features/files/upload/upload_gate.h"
#include "features/files/upload/uploader.h"
#include "features/offline/offline_namespace_deleter.h"
#include "features/offline/offline_settings.h"
#include "features/offline/offline_store.h"
#include "features/offline/offline_upload_queue.h"
#include "features/offline/offline_upload_service.h"

namespace lk {

namespace {

// The root is taken by value, so the coroutine frame owns the string whatever becomes of the
// caller's copy.
QCoro::Task<QString> fixedRoot(QString root) { co_return root; }
QCoro::Task<void> neverWaits() { co_return; }

// Saved means nothing unsaved: a clean row that is pending, stale or evicted holds
// no edit, and waiting on it would only run the mandate into its expiry.
bool allSaved(const QList<OfflineEntry>& rows) {
  for (const OfflineEntry& row : rows)
    if (row.localState != OfflineLocalState::clean) return false;
  // An empty list passes too, which is why deleteAfterSync also looks at the row count.
  return true;
}

// Each joined caller gets a task of its own on the one shared result. The pointer parameter lives
// in the coroutine frame and keeps the Pending alive after running_ has let go of it.
QCoro::Task<DrainReport> awaitDrain(std::shared_ptr<Pending<DrainReport>> done) {
  DrainReport report = co_await *done;
  co_return report;
}

QCoro::Task<void> awaitIdle(std::shared_ptr<Pending<>> idle) { co_await *idle; }

}  // namespace

// One mandate's detached upload stack; the queue goes first, the client last.
struct OfflineMandateDrainer::Stack {
  std::shared_ptr<HttpClient> client;
  std::unique_ptr<FileOfflineStore> store;
  std::unique_ptr<Uploader> uploader;
  std::shared_ptr<FilesRepository> files;
  std::unique_ptr<OfflineUploadService> service;
  std::unique_ptr<OfflineUploadQueue> queue;

  // A destructor body runs before the members are destroyed, so without these resets the client
  // would be closed while the queue and service still exist. Users go before what they use: the
  // queue is built on the store and service, and the repository's callback holds a raw pointer to
  // the uploader.
  ~Stack() {
    queue.reset();
    service.reset();
    files.reset();
    uploader.reset();
    store.reset();
    // The client is null when makeClient throws, because the Stack exists before its client is
    // assigned.
    if (client) client->close();
  }
};

OfflineMandateDrainer::OfflineMandateDrainer(Deps deps) : deps_(std::move(deps)) {}

OfflineMandateDrainer::~OfflineMandateDrainer() {
  // Joined callers are other objects' coroutines: they end here, not at a later turn.
  if (running_) {
    // Moved to a local first: running_ is already empty when the resumed callers run, and the
    // Pending lives until resumeNow returns.
    std::shared_ptr<Pending<DrainReport>> running = std::move(running_);
    running->fail(std::make_exception_ptr(OwnerGone()));
    running->resumeNow();
  }
  if (idle_) {
    std::shared_ptr<Pending<>> idle = std::move(idle_);
    idle->fail(std::make_exception_ptr(OwnerGone()));
    idle->resumeNow();
  }
  stack_.reset();
  clients_.closeAll();
}

void OfflineMandateDrainer::log(const QString& level, const QString& message) const {
  const QString component = QString::fromLatin1(kMandateLogComponent);
  if (deps_.log)
    deps_.log(component, level, message);
  else
    bugReportLog(component, level, message);
}

std::optional<QString> OfflineMandateDrainer::boundSlug() const {
  const std::optional<QString>& uid = deps_.names->currentUid();
  // An empty uid counts as nobody signed in, and drainMandates then skips no mandate as the
  // owner's.
  if (!uid || uid->isEmpty()) return std::nullopt;
  return UserNamespace::slugFor(*uid);
}

// Setting a slug creates idle_ only if there is none; clearing it takes idle_ out before waking
// the waiters, so a resumed waiter sees the cleared state. Between two mandates the waiters wake
// once, and the second mandate gets a new Pending.
void OfflineMandateDrainer::setBusy(std::optional<QString> slug) {
  busySlug_ = std::move(slug);
  if (busySlug_) {
    if (!idle_) idle_ = Pending<>::create();
    return;
  }
  if (idle_) std::exchange(idle_, nullptr)->set();
}

QCoro::Task<void> OfflineMandateDrainer::untilIdle(QString slug) {
  // Checked again after each wake-up, since a waiter may resume when the drain is already busy
  // elsewhere or back on this namespace. The local copy is needed because setBusy replaces idle_.
  while (busySlug_ && *busySlug_ == slug && idle_) {
    std::shared_ptr<Pending<>> idle = idle_;
    co_await awaitIdle(std::move(idle));
  }
}

QCoro::Task<DrainReport> OfflineMandateDrainer::drainAll() {
  std::shared_ptr<Pending<DrainReport>> done = running_;
  if (!done) {
    done = Pending<DrainReport>::create();
    // Set before the start: run clears running_ when it ends, so a drain that finished inside
    // start would otherwise be stored here afterwards and joined by later callers although it is
    // over.
    running_ = done;
    scope_.start(run(done));  // may end before start returns
  }
  return awaitDrain(std::move(done));
}

QCoro::Task<void> OfflineMandateDrainer::run(std::shared_ptr<Pending<DrainReport>> done) {
  try {
    co_await drainMandates();
  } catch (const OwnerGone&) {
    throw;  // the destructor settled the drain
  } catch (...) {
    // Stack, busy slug and running_ are cleared before the failure is delivered, so a caller
    // resumed by it can start a fresh drain at once.
    stack_.reset();
    setBusy(std::nullopt);
    if (running_ == done) running_.reset();
    done->fail(std::current_exception());
    co_return;
  }
  if (running_ == done) running_.reset();
  done->set(DrainReport{});
}

QCoro::Task<void> OfflineMandateDrainer::drainMandates() {
  const std::optional<QString> signedIn = boundSlug();
  const QList<OfflineSyncMandate> mandates = deps_.mandates->all();
  for (const OfflineSyncMandate& mandate : mandates) {
    if (signedIn && mandate.slug == *signedIn) continue;
    if (mandate.status != MandateStatus::active) continue;
    setBusy(mandate.slug);
    co_await scope_(drainOne(mandate));
    // saveAndComplete or a refusal may have dropped the stack already; this covers the other ways
    // out, such as rows still unsaved. It comes before setBusy so that untilIdle wakes its waiters
    // once nothing here holds the namespace's store.
    stack_.reset();
    setBusy(std::nullopt);
  }
}

QCoro::Task<void> OfflineMandateDrainer::drainOne(OfflineSyncMandate mandate) {
  const CardTime now(deps_.timers->now());
  // At exactly expiresAt the mandate still drains; one millisecond later it expires, before any
  // endpoint is looked up.
  if (now > mandate.expiresAt) {
    const QString reason = QString::fromLatin1(kExpiredReason);
    co_await scope_(endWith(mandate, MandateStatus::expired, reason));
    co_return;
  }

  ConnectionProfile profile;
  try {
    profile = ConnectionProfile::fromJson(mandate.profileJson);
  } catch (const JsonFormatError& e) {
    // Left active: it runs into its expiry and the notice.
    log(QStringLiteral("warn"), QStringLiteral("offline: unreadable profile in the mandate of ") + mandate.slug +
                                    QStringLiteral(": ") + QString::fromStdString(e.what()));
    co_return;
  }
  auto resolving = deps_.resolve(profile, std::nullopt);
  const std::optional<ResolvedEndpoint> endpoint = co_await scope_(std::move(resolving));
  // No endpoint leaves the record active, so a later drain tries again.
  if (!endpoint) co_return;

  // Shared with the client's callback, which may outlive this frame. The callback just sets the
  // flag; the mandate is ended further down, after the queue has stopped and the store is flushed.
  auto refused = std::make_shared<bool>(false);
  auto tokens = std::make_shared<MandateTokenStore>(deps_.storage, mandate.slug, mandate.nasDeviceId);
  TimerSource& timers = *deps_.timers;
  auto stack = std::make_unique<Stack>();
  stack->client = clients_.adopt(deps_.makeClient(QUrl(endpoint->baseUrl), tokens, [refused] { *refused = true; }));
  const QString root = deps_.names->dirForSlug(mandate.slug);
  stack->store = std::make_unique<FileOfflineStore>([root] { return fixedRoot(root); }, timers, deps_.debug);
  std::shared_ptr<UploadGate> gate = deps_.uploadGate ? deps_.uploadGate(mandate.nasDeviceId) : nullptr;
  std::shared_ptr<HttpClient> client = stack->client;
  stack->uploader = std::make_unique<Uploader>([client] { return client; }, std::move(gate), [] { return false; },
                                               [] { return neverWaits(); }, timers);
  // The raw pointer stays valid because ~Stack drops the repository before the uploader, and
  // moving the Stack's unique_ptr does not move the uploader.
  Uploader* uploader = stack->uploader.get();
  stack->files = std::make_shared<FilesRepository>(
      [client] { return client; }, [uploader](const std::optional<QString>&) -> Uploader& { return *uploader; },
      timers);
  OfflineUploadService::Deps serviceDeps;
  serviceDeps.store = stack->store.get();
  std::shared_ptr<FilesRepository> files = stack->files;
  serviceDeps.files = [files] { return files; };
  serviceDeps.timers = &timers;
  serviceDeps.debug = deps_.debug;
  stack->service = std::make_unique<OfflineUploadService>(std::move(serviceDeps));
  // The defaults, never the signed-in user's own choices.
  stack->queue = std::make_unique<OfflineUploadQueue>(
      deps_.clientLink, [] { return OfflineSettings(); }, *stack->store, *stack->service, deps_.debug);
  // Handed to the member before the first upload, so that the destructor and run can tear the
  // stack down while the queue is suspended.
  stack_ = std::move(stack);

  OfflineStore& store = *stack_->store;
  // Kept for later because the flush must come first and a catch handler cannot co_await. The
  // rethrow reaches run and ends the whole drain, including mandates further down the list.
  std::exception_ptr failure;
  try {
    co_await scope_(stack_->queue->drain(false));
  } catch (const OwnerGone&) {
    throw;
  } catch (...) {
    failure = std::current_exception();
  }
  // What the uploads changed reaches the file before anything reads it again.
  co_await scope_(store.flush());
  if (failure) std::rethrow_exception(failure);

  if (*refused) {
    // Closes the session before endWith clears the tokens it works with.
    stack_.reset();
    const QString reason = QString::fromLatin1(kRefusedReason);
    co_await scope_(endWith(mandate, MandateStatus::failed, reason));
    co_return;
  }
  co_await scope_(saveAndComplete(mandate));
}

QCoro::Task<void> OfflineMandateDrainer::saveAndComplete(OfflineSyncMandate mandate) {
  OfflineStore& store = *stack_->store;
  const QList<OfflineEntry> rows = co_await scope_(store.entries());
  if (!allSaved(rows)) co_return;
  // The store reference dangles from here on; rows is a separate list and stays usable.
  stack_.reset();
  // Another drain or a sign-in may have ended it meanwhile.
  const std::optional<OfflineSyncMandate> current = deps_.mandates->read(mandate.slug);
  if (!current || current->status != MandateStatus::active) co_return;
  // Tokens go before the status: if clearing them throws, the record is still active and a later
  // drain takes it up again.
  co_await scope_(clearTokens(*current));
  OfflineSyncMandate completed = *current;
  completed.status = MandateStatus::completed;
  completed.failureReason.reset();
  deps_.mandates->write(completed);
  co_await scope_(deleteAfterSync(completed, rows.size()));
}

QCoro::Task<void> OfflineMandateDrainer::deleteAfterSync(OfflineSyncMandate mandate, qsizetype entryCount) {
  if (!mandate.deleteAfterSync) co_return;
  // Read anew, because the uploads took time and the account may have signed in since
  // drainMandates looked. On the row count below: 0 rows with 3 edits pending at creation keeps
  // the folder, 0 rows with 0 pending goes on to the delete.
  const std::optional<QString> signedIn = boundSlug();
  if (signedIn && *signedIn == mandate.slug) co_return;
  // An index without rows is no proof for a mandate made with pending edits.
  if (entryCount == 0 && mandate.pendingAtCreation != 0) co_return;
  if (!deps_.deleter) co_return;
  try {
    co_await scope_(deps_.deleter->deleteNamespaceAfterLogout(mandate.slug));
  } catch (const OwnerGone&) {
    throw;
  } catch (const std::exception& e) {
    // Takes no exception argument, so it has to stay inside the handler, where the exception is
    // the current one.
    rethrowIfProgrammingError(QString::fromLatin1(kMandateLogComponent));
    log(QStringLiteral("warn"), QStringLiteral("offline: refused to delete namespace ") + mandate.slug +
                                    QStringLiteral(" after background sync, files kept: ") +
                                    QString::fromStdString(e.what()));
    co_return;
  }
  log(QStringLiteral("info"), QStringLiteral("offline: deleted namespace ") + mandate.slug +
                                  QStringLiteral(" after background sync (") + QString::number(entryCount) +
                                  QStringLiteral(" files confirmed on NAS)"));
}

QCoro::Task<void> OfflineMandateDrainer::endWith(OfflineSyncMandate mandate, MandateStatus status, QString reason) {
  // Only an active mandate fails or expires: a sign-in of that account during the
  // drain cancelled it for good.
  const std::optional<OfflineSyncMandate> current = deps_.mandates->read(mandate.slug);
  if (!current || current->status != MandateStatus::active) co_return;
  co_await scope_(clearTokens(*current));
  OfflineSyncMandate ended = *current;
  ended.status = status;
  ended.failureReason = reason;
  // Written before the notice: if showing it fails, the record has already ended and the next
  // drain does not notify again.
  deps_.mandates->write(ended);
  const PendingSyncSummary summary = summarisePendingSyncIn(deps_.names->dirForSlug(mandate.slug));
  if (!deps_.notifier) co_return;
  const QString title = QStringLiteral("Files not saved");
  const QString body = mandateNotSavedBody(summary);
  co_await scope_(deps_.notifier->show(title, body, LocalNotificationChannel::offlineSync));
}

// The reference is good across the wait because each caller awaits this task while its own frame
// holds the mandate.
QCoro::Task<void> OfflineMandateDrainer::clearTokens(const OfflineSyncMandate& mandate) {
  MandateTokenStore tokens(deps_.storage, mandate.slug, mandate.nasDeviceId);
  co_await scope_(tokens.clear());
}

QCoro::Task<void> OfflineMandateDrainer::cancelMandateForOwner(QString uid) {
  const QString slug = UserNamespace::slugFor(uid);
  const std::optional<OfflineSyncMandate> mandate = deps_.mandates->read(slug);
  // A completed mandate passes this check and becomes cancelled too, without a rescue outcome.
  if (!mandate || mandate->status == MandateStatus::cancelled) co_return;
  // Has to come before the record is rewritten, which drops the failure reason the rescue carries.
  if (mandate->status == MandateStatus::failed || mandate->status == MandateStatus::expired) {
    try {
      deps_.rescues->write(uid, RescueOutcome{mandate->status, mandate->failureReason});
    } catch (...) {
      // The rescue notice is a courtesy; the cancellation goes on.
      rethrowIfProgrammingError(QString::fromLatin1(kMandateLogComponent));
    }
  }
  co_await scope_(clearTokens(*mandate));
  OfflineSyncMandate cancelled = *mandate;
  cancelled.status = MandateStatus::cancelled;
  cancelled.failureReason.reset();
  // A drain still at work on this mandate is not stopped here; it finds the cancelled status when
  // it reads the record again and leaves it alone.
  deps_.mandates->write(cancelled);
}

}  // namespace lk

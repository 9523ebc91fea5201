/*
 * Keeps file changes in memory and sends them once the connection leaves offline. A state change
 * starts processQueue, which numbers the replay; runReplay then takes the whole list, compares
 * each change's owner with the current one and sends it through replayOne. Refused changes are
 * gathered for the rejection handler, while passing errors go back to the end of the queue. epoch_
 * tells a running replay that clear() was called, and replayStarted_ with replayDone_ lets
 * replayInProgress wait through overlapping replays.
 */
#include "core/network/offline_queue.h"

#include <stdexcept>

#include <qcoro/qcorosignal.h>

#include "core/api/api_exception.h"
#include "core/bugreport/error_hooks.h"
#include "core/bugreport/programming_error.h"

namespace lk {

namespace {

// A payload value of the wrong shape fails like a passing error: it stays queued.
class BadPayload : public std::runtime_error {
public:
  BadPayload() : std::runtime_error("offline mutation payload is malformed") {}
};

// Strict on purpose: a missing key gives an invalid variant and throws just like a number would,
// so nothing is silently turned into an empty string.
QString text(const QVariantMap& payload, const char* key) {
  const QVariant v = payload.value(QString::fromLatin1(key));
  if (v.typeId() != QMetaType::QString) throw BadPayload();
  return v.toString();
}

// Takes both list forms a payload may hold. One item that is not a string fails the whole list, so
// a change is never sent in part.
QStringList textList(const QVariantMap& payload, const char* key) {
  const QVariant v = payload.value(QString::fromLatin1(key));
  if (v.typeId() == QMetaType::QStringList) return v.toStringList();
  if (v.typeId() != QMetaType::QVariantList) throw BadPayload();
  QStringList out;
  for (const QVariant& item : v.toList()) {
    if (item.typeId() != QMetaType::QString) throw BadPayload();
    out << item.toString();
  }
  return out;
}

// Integer types only: the string "3" throws although QVariant could convert it.
qint64 integer(const QVariantMap& payload, const char* key) {
  const QVariant v = payload.value(QString::fromLatin1(key));
  switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
      return v.toLongLong();
    default:
      throw BadPayload();
  }
}

}  // namespace

OfflineQueue::OfflineQueue(TimerSource& timers, RepositoryFn repository, OwnerFn currentOwner, QObject* parent)
    : QObject(parent), timers_(timers), repository_(std::move(repository)), currentOwner_(std::move(currentOwner)) {}

OfflineQueue::~OfflineQueue() = default;

// At 5000 ms the first id is "5000-1" and the next "5000-2"; the counter keeps ids apart within
// one millisecond. The owner is stamped now, for the replay to compare later.
QString OfflineQueue::add(MutationType type, QVariantMap payload) {
  const qint64 ms = timers_.nowMsSinceEpoch();
  const QString id = QString::number(ms) + u'-' + QString::number(++counter_);
  const Owner owner = currentOwner_ ? currentOwner_() : Owner{};
  QList<QueuedMutation> next = state_;
  next.append(QueuedMutation{id, type, std::move(payload), owner.deviceId, owner.userId});
  setState(std::move(next));
  return id;
}

bool OfflineQueue::removeById(const QString& id) {
  QList<QueuedMutation> next;
  bool found = false;
  for (const auto& m : state_) {
    if (m.id == id)
      found = true;
    else
      next.append(m);
  }
  if (found) setState(std::move(next));
  return found;
}

void OfflineQueue::clear() {
  // A replay still running for the previous user must not queue anything again.
  ++epoch_;
  // A running replay has already emptied the list, so the raised epoch_ is what stops it here.
  if (!state_.isEmpty()) setState({});
}

void OfflineQueue::setState(QList<QueuedMutation> next) {
  state_ = std::move(next);
  emit changed();
}

// The first state seen has no predecessor and starts nothing, nor does a change between two online
// routes.
void OfflineQueue::onConnectionState(const NasConnectionState& state) {
  const auto previous = lastTransport_;
  lastTransport_ = state.transport;
  if (previous && *previous == ConnTransport::offline && state.transport != ConnTransport::offline) {
    scope_.start(processQueue());
  }
}

// The target is fixed at the call, so replays started later are not waited for. The signal also
// fires for older replays, hence the loop.
QCoro::Task<void> OfflineQueue::replayInProgress() {
  const quint64 target = replayStarted_;
  while (replayDone_ < target) {
    co_await scope_(qCoro(this, &OfflineQueue::replayFinished));
  }
}

QCoro::Task<void> OfflineQueue::processQueue() {
  const quint64 generation = ++replayStarted_;
  co_await runReplay(generation);
}

QCoro::Task<void> OfflineQueue::runReplay(quint64 generation) {
  auto finish = [this, generation] {
    // A newer replay may have finished first; completion is the newest started one.
    replayDone_ = std::max(replayDone_, generation);
    emit replayFinished();
  };
  if (state_.isEmpty()) {
    // An empty replay must finish too, or a waiter on its number would never wake.
    finish();
    co_return;
  }
  OfflineFileOps* ops = repository_ ? repository_() : nullptr;
  const QList<QueuedMutation> batch = state_;
  // Emptied before the first send, so changes added during the replay collect in state_ and wait
  // for the next one.
  setState({});
  QList<RejectedMutation> rejected;
  const quint64 epoch = epoch_;

  std::exception_ptr programmingError;
  for (qsizetype i = 0; i < batch.size(); ++i) {
    const QueuedMutation& m = batch[i];
    if (epoch != epoch_) break;
    // Asked again for each change, because the owner may switch while an earlier one is awaited.
    const Owner owner = currentOwner_ ? currentOwner_() : Owner{};
    if (m.deviceId != owner.deviceId || m.userId != owner.userId) {
      // Made for another NAS or user: never sent here.
      rejected.append(RejectedMutation{m.id, m.type, m.payload});
      continue;
    }
    bool requeue = false;
    try {
      // Without a repository each change of the current owner takes the passing-error path and is
      // queued again.
      if (!ops) throw std::runtime_error("no file repository");
      co_await scope_(replayOne(*ops, m));
    } catch (const ApiException& e) {
      const ErrorBehavior b = e.behavior();
      if (b == ErrorBehavior::reload || b == ErrorBehavior::surface)
        rejected.append({m.id, m.type, m.payload});
      else
        requeue = true;
    } catch (const OwnerGone&) {
      // Needs its own handler before the catch-all, which would otherwise go on using the queue.
      throw;
    } catch (...) {
      if (logIfProgrammingError(std::current_exception(), QStringLiteral("offline"))) {
        programmingError = std::current_exception();
      } else {
        requeue = true;
      }
    }
    if (programmingError) {
      // It would fail the same way at every reconnect: it is shown as refused, and
      // what was not replayed yet stays queued for the next replay.
      rejected.append({m.id, m.type, m.payload});
      if (epoch == epoch_) {
        QList<QueuedMutation> next = state_;
        // If the second of three changes fails this way, i is 1 and mid(2) queues just the third.
        next.append(batch.mid(i + 1));
        setState(std::move(next));
      }
      break;
    }
    if (requeue && epoch == epoch_) {
      QList<QueuedMutation> next = state_;
      next.append(m);
      setState(std::move(next));
    }
  }
  if (!rejected.isEmpty() && rejectionHandler_ && epoch == epoch_) rejectionHandler_(rejected);
  // Runs before the rethrow so that waiters complete even when the replay fails.
  finish();
  if (programmingError) std::rethrow_exception(programmingError);
}

// Arguments are read before the operation is called, so a malformed payload throws with nothing
// sent. Keys not read here are ignored.
QCoro::Task<void> OfflineQueue::replayOne(OfflineFileOps& ops, const QueuedMutation& mutation) {
  const QVariantMap& p = mutation.payload;
  switch (mutation.type) {
    case MutationType::delete_:
      co_await ops.deleteFiles(textList(p, "ids"));
      break;
    case MutationType::rename:
      co_await ops.rename(text(p, "id"), text(p, "name"), integer(p, "version"));
      break;
    case MutationType::mkdir:
      co_await ops.createFolder(text(p, "parentId"), text(p, "name"));
      break;
    case MutationType::move:
      co_await ops.move(textList(p, "ids"), text(p, "destId"));
      break;
    case MutationType::copy:
      co_await ops.copy(textList(p, "ids"), text(p, "destId"));
      break;
  }
}

}  // namespace lk

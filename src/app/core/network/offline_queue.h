#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "core/network/nas_connection_state.h"
#include "core/utils/task_scope.h"
#include "core/utils/timer_source.h"

namespace lk {

// `delete` is a C++ keyword; the other members keep their names.
enum class MutationType { delete_, rename, mkdir, move, copy };

// One file change made while offline.
struct QueuedMutation {
  QString id;
  MutationType type = MutationType::delete_;
  QVariantMap payload;
  // The NAS and the signed-in user it was made for; a replay sends it only while
  // both are still current.
  QString deviceId;
  QString userId;

  bool operator==(const QueuedMutation&) const = default;
};

// A queued change the NAS refused (or that belongs to another NAS or user).
struct RejectedMutation {
  QString id;
  MutationType type = MutationType::delete_;
  QVariantMap payload;

  bool operator==(const RejectedMutation&) const = default;
};

// The file operations a replay calls on the active NAS's file repository.
class OfflineFileOps {
public:
  virtual ~OfflineFileOps() = default;
  virtual QCoro::Task<void> deleteFiles(QStringList ids) = 0;
  virtual QCoro::Task<void> rename(QString id, QString name, qint64 version) = 0;
  virtual QCoro::Task<void> createFolder(QString parentId, QString name) = 0;
  virtual QCoro::Task<void> move(QStringList ids, QString destId) = 0;
  virtual QCoro::Task<void> copy(QStringList ids, QString destId) = 0;
};

// File changes made while the NAS could not be reached, replayed in order when the
// connection returns. In memory only.
class OfflineQueue : public QObject {
  Q_OBJECT
public:
  struct Owner {
    QString deviceId;
    QString userId;
    bool operator==(const Owner&) const = default;
  };
  using RepositoryFn = std::function<OfflineFileOps*()>;
  using OwnerFn = std::function<Owner()>;
  using RejectionHandler = std::function<void(const QList<RejectedMutation>&)>;

  OfflineQueue(TimerSource& timers, RepositoryFn repository, OwnerFn currentOwner, QObject* parent = nullptr);
  ~OfflineQueue() override;

  // Queues a change at the end and gives its id.
  QString add(MutationType type, QVariantMap payload);
  // Drops the mutations with this id; true when one was there.
  bool removeById(const QString& id);
  // Sign-out: nothing queued for one user may reach the next.
  void clear();

  const QList<QueuedMutation>& mutations() const { return state_; }
  int length() const { return static_cast<int>(state_.size()); }

  // The last one installed is used.
  void setRejectionHandler(RejectionHandler handler) { rejectionHandler_ = std::move(handler); }

  // Feed of the active NAS's connection state: a move from offline to any route
  // starts a replay.
  void onConnectionState(const NasConnectionState& state);

  // Completes when the replay started last has finished (at once when none runs).
  QCoro::Task<void> replayInProgress();

  // The replay itself. Raises only a programming error met on the way (logged,
  // after the mutation that met it is handed to the rejection handler and the rest
  // is queued again).
  QCoro::Task<void> processQueue();

signals:
  void changed();
  void replayFinished();

private:
  void setState(QList<QueuedMutation> next);
  QCoro::Task<void> runReplay(quint64 generation);
  static QCoro::Task<void> replayOne(OfflineFileOps& ops, const QueuedMutation& mutation);

  TimerSource& timers_;
  RepositoryFn repository_;
  OwnerFn currentOwner_;
  RejectionHandler rejectionHandler_;
  QList<QueuedMutation> state_;
  quint64 counter_ = 0;
  quint64 epoch_ = 0;
  std::optional<ConnTransport> lastTransport_;
  quint64 replayStarted_ = 0;
  quint64 replayDone_ = 0;
  TaskScope scope_;
};

}  // namespace lk

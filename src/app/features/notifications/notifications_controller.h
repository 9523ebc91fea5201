#pragma once

#include <QJsonObject>
#include <QObject>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "core/api/realtime_targets.h"
#include "core/utils/task_scope.h"
#include "features/notifications/notifications_state.h"

namespace lk {

class NotificationsRepository;
class TimerSource;

// Owns the in-app notification list: pages of the active NAS's history, the
// realtime events of that NAS, and the unread count with its read marks.
class NotificationsController : public QObject, public RealtimeNotificationSink {
  Q_OBJECT
  Q_PROPERTY(lk::NotificationsState state READ state NOTIFY stateChanged)

public:
  static constexpr int kAppendCap = 100;
  static constexpr qint64 kDedupPeriodMs = 120'000;
  static constexpr const char* kLoadFailed = "Could not load notifications.";
  static constexpr const char* kMarkReadFailed = "Could not update notification.";
  static constexpr const char* kMarkAllReadFailed = "Could not update notifications.";

  // The repository of the NAS active now, asked at every call (none: not connected).
  using RepositoryProvider = std::function<std::shared_ptr<NotificationsRepository>()>;

  NotificationsController(RepositoryProvider repository, TimerSource& timers, QObject* parent = nullptr);
  ~NotificationsController() override;

  const NotificationsState& state() const { return state_; }

  // The first page and the unread count; client-made items are kept.
  QCoro::Task<void> loadInitial();
  // The next page; refused while any load runs or without hasMore.
  QCoro::Task<void> loadMore();
  QCoro::Task<void> markRead(QString id);
  QCoro::Task<void> markAllRead();
  // Failures are ignored.
  QCoro::Task<void> refreshUnreadCount();

  // The same, started for QML (nobody awaits them).
  Q_INVOKABLE void reload();
  Q_INVOKABLE void loadNextPage();
  Q_INVOKABLE void markItemRead(const QString& id);
  Q_INVOKABLE void markEverythingRead();
  void startRefreshUnreadCount();

  // What a realtime event becomes: "alert:new" and the "file:" family give a row,
  // anything else none. A value of the wrong type throws JsonFormatError.
  std::optional<AppNotification> fromEvent(const QJsonObject& event);
  // On top, the list cut to kAppendCap; unread + 1.
  void append(AppNotification notification);
  // On top, in place of the first client-made row with the same subject and body.
  void appendFileChange(AppNotification notification);

  // RealtimeNotificationSink: fromEvent, then appendFileChange or append.
  void offerEvent(const QJsonObject& event) override;

  // Another cloud user (or none) is signed in: back to the initial state, and
  // loads still running drop their answers.
  void resetForUserChange();

signals:
  void stateChanged();

private:
  QCoro::Task<void> fetch(bool reset);
  // Sends one read mark (all of them without an id); a failure shows failedText or
  // the NAS's message.
  QCoro::Task<void> sendReadMark(std::optional<QString> id, QString failedText);
  void setState(NotificationsState next);
  void publish(const NotificationsState::Changes& changes) { setState(state_.copyWith(changes)); }

  RepositoryProvider repository_;
  TimerSource& timers_;
  NotificationsState state_;
  int eventCounter_ = 0;
  int generation_ = 0;
  int userEpoch_ = 0;  // moved by user changes only
  // The ids and keys of the list the last load published, while it is unchanged.
  QSet<QString> dedupIds_;
  QSet<QString> dedupKeys_;
  quint64 itemsRevision_ = 0;
  quint64 dedupRevision_ = ~quint64(0);
  TaskScope scope_;  // last: destroyed first
};

}  // namespace lk

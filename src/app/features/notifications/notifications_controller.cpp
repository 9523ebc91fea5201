/*
 * Keeps one notification list fed from two sides: pages fetched from the repository and rows made
 * on the client from realtime events. Changes go through publish() and setState(), which emits
 * stateChanged() only for a state that differs. Loads suspend while the list goes on changing, so
 * fetch() merges into the list as it is when the answer arrives, and generation_ tells it whether
 * that answer still counts. Client-made rows survive a reload, and ids and text keys keep a page
 * from adding the same notification again. Read marks are shown first and sent afterwards.
 */
#include "features/notifications/notifications_controller.h"

#include <QSet>

#include <algorithm>
#include <exception>
#include <utility>

#include "core/api/api_exception.h"
#include "core/bugreport/programming_error.h"
#include "core/utils/json/json_read.h"
#include "core/utils/timer_source.h"
#include "features/notifications/notifications_repository.h"

namespace lk {

namespace {

QString key(const char* name) { return QString::fromLatin1(name); }

// Subject, body and the two-minute period of the time: a history item that the
// client already made from an event or a push has the same one.
QString dedupKey(const AppNotification& n) {
  // Periods are fixed slots, not a distance: times 119 s apart can share one, and times 1 s apart
  // can fall into two. Division cuts toward zero, so -1 ms would land in period 0; the correction
  // below puts it into -1.
  const qint64 ms = n.createdAt.toMSecsSinceEpoch();
  qint64 period = ms / NotificationsController::kDedupPeriodMs;
  if (ms % NotificationsController::kDedupPeriodMs < 0) --period;  // floor, also before 1970
  return n.subject + u'|' + n.body + u'|' + QString::number(period);
}

// Turns "no repository" into an ApiException, so the callers' catch blocks treat a missing
// connection like a refused request and can show its message.
std::shared_ptr<NotificationsRepository> required(std::shared_ptr<NotificationsRepository> repository) {
  if (!repository)
    throw ApiException(QString::fromLatin1(api_codes::kNotConnected),
                       QString::fromLatin1(api_codes::kNotConnectedMessage));
  return repository;
}

// A known severity decides alone, in upper or lower case; alert_type counts only when severity is
// missing or unknown. Severity "info" with type "smart" gives info, while "odd" with "smart" gives
// danger.
AppStatusTone alertTone(const QJsonObject& data) {
  const std::optional<QString> severity = json_read::text(data, key("severity"));
  const std::optional<QString> alertType = json_read::text(data, key("alert_type"));
  if (severity) {
    const QString s = severity->toLower();
    if (s == QLatin1String("critical") || s == QLatin1String("danger") || s == QLatin1String("error"))
      return AppStatusTone::danger;
    if (s == QLatin1String("warning")) return AppStatusTone::warning;
    if (s == QLatin1String("info")) return AppStatusTone::info;
  }
  if (alertType == QLatin1String("smart")) return AppStatusTone::danger;
  return AppStatusTone::warning;
}

// Matched by the whole type; a "file:" type without an entry keeps the "File updated" wording set
// in fromEvent().
struct FileVerb {
  const char* type;
  const char* subject;
  const char* verb;
};
constexpr FileVerb kFileVerbs[] = {
    {"file:created", "New file", "added"},
    {"file:renamed", "File renamed", "renamed"},
    {"file:moved", "File moved", "moved"},
    {"file:deleted", "File deleted", "deleted"},
};

}  // namespace

// The timer source is held by reference and must outlive the controller.
NotificationsController::NotificationsController(RepositoryProvider repository, TimerSource& timers, QObject* parent)
    : QObject(parent), repository_(std::move(repository)), timers_(timers) {}

NotificationsController::~NotificationsController() = default;

// QList shares its buffer on copy, so equal pointer and size mean the same list without comparing
// rows. A new buffer with equal content still moves the revision, which costs no more than
// rebuilding the sets.
void NotificationsController::setState(NotificationsState next) {
  // Another list (not the same shared one): the de-duplication sets are stale.
  if (next.items.constData() != state_.items.constData() || next.items.size() != state_.items.size()) ++itemsRevision_;
  if (next == state_) return;
  state_ = std::move(next);
  emit stateChanged();
}

void NotificationsController::reload() { scope_.start(loadInitial()); }
void NotificationsController::loadNextPage() { scope_.start(loadMore()); }
void NotificationsController::markItemRead(const QString& id) { scope_.start(markRead(id)); }
void NotificationsController::markEverythingRead() { scope_.start(markAllRead()); }
void NotificationsController::startRefreshUnreadCount() { scope_.start(refreshUnreadCount()); }

// Unlike loadMore(), not refused while another load runs: it moves generation_, and the older load
// then drops its answer.
QCoro::Task<void> NotificationsController::loadInitial() { return fetch(true); }

QCoro::Task<void> NotificationsController::loadMore() {
  // Two loads at once would both work out the same next page from state_.page.
  if (state_.isLoading || state_.isLoadingMore || !state_.hasMore) co_return;
  co_await fetch(false);
}

// Publishes the loading flags, awaits the page (and for a reset the unread count), then merges.
// The generation is noted before the first wait; whatever moves it meanwhile makes this call
// return without publishing its answer.
QCoro::Task<void> NotificationsController::fetch(bool reset) {
  if (reset) ++generation_;
  const int generation = generation_;

  NotificationsState::Changes loading;
  if (reset) {
    // The NAS's rows leave the list before the request goes out, so a failed reload doesn't bring
    // them back.
    QList<AppNotification> kept;
    for (const AppNotification& n : state_.items)
      if (!n.fromServer) kept.append(n);
    loading.items = std::move(kept);
    loading.page = 0;
    // With page 0 this also serves a failed reload: the next loadMore() passes its check and asks
    // for page 0 + 1 = 1.
    loading.hasMore = true;
    loading.isLoading = true;
  } else {
    loading.isLoadingMore = true;
  }
  publish(loading);

  // state_.page moves only when a page has been merged, so after a failed loadMore() the same page
  // is asked for again.
  const int pageNumber = reset ? 1 : state_.page + 1;
  std::optional<NotificationHistoryPage> page;
  std::optional<qint64> count;
  std::exception_ptr failure;
  try {
    std::shared_ptr<NotificationsRepository> repository = required(repository_());
    // Both asked at once, then both awaited.
    QCoro::Task<NotificationHistoryPage> pageTask = repository->listHistory(pageNumber);
    std::optional<QCoro::Task<qint64>> countTask;
    if (reset) countTask.emplace(repository->unreadCount());
    // The page has its own try, so that its failure doesn't skip the wait for the count request
    // already under way.
    try {
      NotificationHistoryPage got = co_await scope_(std::move(pageTask));
      page = std::move(got);
    } catch (const OwnerGone&) {
      throw;
    } catch (...) {
      rethrowIfProgrammingError(QStringLiteral("notifications"));
      failure = std::current_exception();
    }
    if (countTask) {
      try {
        const qint64 got = co_await scope_(std::move(*countTask));
        count = got;
      } catch (const OwnerGone&) {
        throw;
      } catch (...) {
        rethrowIfProgrammingError(QStringLiteral("notifications"));
        // The page's failure came first and is the one reported; the count's is kept only if the
        // page arrived.
        if (!failure) failure = std::current_exception();
      }
    }
  } catch (const OwnerGone&) {
    throw;
  } catch (...) {
    rethrowIfProgrammingError(QStringLiteral("notifications"));
    failure = std::current_exception();
  }
  // Superseded by a reload (or a user change) meanwhile: dropped.
  if (generation != generation_) co_return;

  // Either failure fails the load as a whole: if only the count failed, the page that did arrive
  // isn't merged either.
  if (failure) {
    QString message = QString::fromLatin1(kLoadFailed);
    try {
      std::rethrow_exception(failure);
    } catch (const ApiException& e) {
      message = e.message();
    } catch (...) {
      rethrowIfProgrammingError(QStringLiteral("notifications"));
    }
    NotificationsState::Changes failed;
    failed.isLoading = false;
    failed.isLoadingMore = false;
    failed.error = message;
    publish(failed);
    co_return;
  }

  // Against the state as it is now: events and pushes may have come meanwhile. The
  // sets of the list this load published last are kept while nothing else changed it,
  // so paging stays linear.
  if (dedupRevision_ != itemsRevision_) {
    // dedupRevision_ starts at the largest value, so the first load builds the sets. A loadMore()
    // that changed only its loading flag finds the revisions equal and skips this.
    dedupIds_.clear();
    dedupKeys_.clear();
    for (const AppNotification& n : state_.items) {
      dedupIds_.insert(n.id);
      dedupKeys_.insert(dedupKey(n));
    }
  }
  // Taken over, not copied: nothing sees the state between here and the publish.
  QList<AppNotification> items = std::move(state_.items);
  // Rows from this index on are the ones taken from the page; the loop below adds just those to
  // the sets.
  const qsizetype before = items.size();
  items.reserve(before + page->items.size());
  for (AppNotification& n : page->items)
    if (!dedupIds_.contains(n.id) && !dedupKeys_.contains(dedupKey(n))) items.append(std::move(n));
  // The sets grow only now: two equal items of one page are both taken.
  for (qsizetype i = before; i < items.size(); ++i) {
    dedupIds_.insert(items[i].id);
    dedupKeys_.insert(dedupKey(items[i]));
  }
  // A reload has to weave the page in among the client-made rows, while a later page is simply
  // added at the end. The sort is stable, so at equal times the rows already listed stay ahead of
  // the new ones.
  if (reset)
    std::stable_sort(items.begin(), items.end(),
                     [](const AppNotification& a, const AppNotification& b) { return a.createdAt > b.createdAt; });

  NotificationsState::Changes done;
  done.items = std::move(items);
  // The NAS's number replaces the local one, so client-made unread rows drop out of it: with 2 of
  // those and 30 unread on the NAS, unread becomes 30. A later page leaves it alone.
  if (reset) done.unread = count.value_or(state_.unread);
  done.page = pageNumber;
  done.hasMore = page->hasMore;
  done.isLoading = false;
  done.isLoadingMore = false;
  publish(done);
  // Read after publish(), because setState() has just moved itemsRevision_ for the new list; an
  // earlier value would force a rebuild at the next page.
  dedupRevision_ = itemsRevision_;
}

// The cap also pushes out rows that came from loaded pages: a list of 120 becomes the new row and
// the first 99. Unread isn't lowered for the rows cut off.
void NotificationsController::append(AppNotification notification) {
  QList<AppNotification> items;
  items.reserve(std::min<qsizetype>(state_.items.size() + 1, kAppendCap));
  items.append(std::move(notification));
  for (const AppNotification& n : state_.items) {
    if (items.size() >= kAppendCap) break;
    items.append(n);
  }
  publish({.items = std::move(items), .unread = state_.unread + 1});
}

void NotificationsController::appendFileChange(AppNotification notification) {
  // Const iterators: a non-const begin() of a shared QList detaches it.
  const QList<AppNotification>& current = state_.items;
  const auto found = std::find_if(current.cbegin(), current.cend(), [&](const AppNotification& n) {
    return !n.fromServer && n.subject == notification.subject && n.body == notification.body;
  });
  if (found == current.cend()) {
    append(std::move(notification));
    return;
  }
  const bool wasRead = found->read;
  const qsizetype at = found - current.cbegin();
  // One row goes and one comes, so the length stays the same and kAppendCap needs no check here.
  QList<AppNotification> items;
  items.reserve(state_.items.size());
  items.append(std::move(notification));
  for (qsizetype i = 0; i < state_.items.size(); ++i)
    if (i != at) items.append(state_.items[i]);
  // An unread row was already counted and its replacement takes over that count; a read one was
  // not, so the new row adds 1.
  publish({.items = std::move(items), .unread = state_.unread + (wasRead ? 1 : 0)});
}

std::optional<AppNotification> NotificationsController::fromEvent(const QJsonObject& event) {
  const std::optional<QString> type = json_read::text(event, key("type"));
  if (!type) return std::nullopt;
  const QJsonObject data = json_read::object(event, key("data")).value_or(QJsonObject());
  const std::optional<QString> timestamp = json_read::text(event, key("timestamp"));
  const std::optional<QDateTime> parsed = timestamp ? parseNotificationTime(*timestamp) : std::nullopt;

  AppNotification n;
  // The number is used up even if no row comes of the event, and a user change doesn't restart it,
  // so ids leave gaps but don't repeat within one controller.
  n.id = QStringLiteral("n") + QString::number(eventCounter_++);
  // A missing time, or one that can't be parsed, becomes the current time of the timer source.
  n.createdAt = parsed.value_or(timers_.now());
  n.read = false;
  n.fromServer = false;

  if (*type == QLatin1String("alert:new")) {
    n.subject = QStringLiteral("Alert");
    n.body = json_read::text(data, key("message")).value_or(QStringLiteral("System alert"));
    n.tone = alertTone(data);
    return n;
  }
  if (type->startsWith(QLatin1String("file:"))) {
    // Only the JSON boolean true hides the row; the string "true" is another type and still gives
    // one.
    if (data.value(key("system")) == QJsonValue(true)) return std::nullopt;
    std::optional<QString> name = json_read::text(data, key("new_name"));
    if (!name) name = json_read::text(data, key("name"));
    QString subject = QStringLiteral("File updated");
    QString verb = QStringLiteral("updated");
    for (const FileVerb& v : kFileVerbs) {
      if (*type == QLatin1String(v.type)) {
        subject = QString::fromLatin1(v.subject);
        verb = QString::fromLatin1(v.verb);
        break;
      }
    }
    const QString fileName = name.value_or(QString());
    n.subject = subject;
    // Without a name the subject doubles as the body, so no row starts with a bare dash.
    n.body = fileName.isEmpty() ? subject : fileName + QStringLiteral(" \u2014 ") + verb;
    n.tone = AppStatusTone::info;
    return n;
  }
  return std::nullopt;
}

// File changes go through the replacing path, so repeated changes of one file give one row; alerts
// pile up even when their text is equal.
void NotificationsController::offerEvent(const QJsonObject& event) {
  std::optional<AppNotification> n = fromEvent(event);
  if (!n) return;
  if (event.value(key("type")).toString().startsWith(QLatin1String("file:")))
    appendFileChange(std::move(*n));
  else
    append(std::move(*n));
}

// Parameters are taken by value because a coroutine started and left running outlives the caller's
// arguments; references would dangle after the first wait.
QCoro::Task<void> NotificationsController::sendReadMark(std::optional<QString> id, QString failedText) {
  std::optional<QString> error;
  try {
    std::shared_ptr<NotificationsRepository> repository = required(repository_());
    if (id) {
      co_await scope_(repository->markRead(*id));
    } else {
      co_await scope_(repository->markAllRead());
    }
  } catch (const OwnerGone&) {
    throw;
  } catch (const ApiException& e) {
    error = e.message();
  } catch (...) {
    rethrowIfProgrammingError(QStringLiteral("notifications"));
    error = std::move(failedText);
  }
  if (error) {
    // Only the error is published. The rows stay marked as read here although the NAS didn't take
    // the mark.
    NotificationsState::Changes failed;
    failed.error = error;
    publish(failed);
  }
}

QCoro::Task<void> NotificationsController::markRead(QString id) {
  const QList<AppNotification>& current = state_.items;
  const auto found =
      std::find_if(current.cbegin(), current.cend(), [&](const AppNotification& n) { return n.id == id; });
  if (found == current.cend() || found->read) co_return;
  const qsizetype at = found - current.cbegin();
  // Copied before publish(), which replaces state_.items and may leave the iterator dangling;
  // fromServer is still needed after that.
  const AppNotification item = *found;
  QList<AppNotification> items = state_.items;
  items[at] = item.asRead();
  NotificationsState::Changes marked;
  marked.items = std::move(items);
  // Held at 0 because refreshUnreadCount() may have set the NAS's number, which leaves out
  // client-made rows such as this one may be.
  marked.unread = std::max<qint64>(0, state_.unread - 1);
  publish(marked);
  // The NAS doesn't know rows made on the client, so there is nothing to send for them.
  if (!item.fromServer) co_return;
  QCoro::Task<void> send = sendReadMark(id, QString::fromLatin1(kMarkReadFailed));
  co_await std::move(send);
}

// Sends even when the list is empty, as the NAS may hold unread items on pages not loaded here.
QCoro::Task<void> NotificationsController::markAllRead() {
  QList<AppNotification> items;
  items.reserve(state_.items.size());
  for (const AppNotification& n : state_.items) items.append(n.asRead());
  NotificationsState::Changes marked;
  marked.items = std::move(items);
  marked.unread = 0;
  publish(marked);
  QCoro::Task<void> send = sendReadMark(std::nullopt, QString::fromLatin1(kMarkAllReadFailed));
  co_await std::move(send);
}

QCoro::Task<void> NotificationsController::refreshUnreadCount() {
  // Compared with userEpoch_ and not generation_: a reload in the meantime doesn't make the count
  // wrong, another user does.
  const int user = userEpoch_;
  try {
    std::shared_ptr<NotificationsRepository> repository = required(repository_());
    const qint64 count = co_await scope_(repository->unreadCount());
    // A user change meanwhile: the count was the previous user's.
    if (user == userEpoch_) {
      NotificationsState::Changes counted;
      counted.unread = count;
      publish(counted);
    }
  } catch (const OwnerGone&) {
    throw;
  } catch (...) {
    rethrowIfProgrammingError(QStringLiteral("notifications"));
  }
}

void NotificationsController::resetForUserChange() {
  // Both counters move before setState(), so a load started in answer to stateChanged() already
  // belongs to the new generation and isn't dropped.
  ++generation_;
  ++userEpoch_;
  setState(NotificationsState{});
}

}  // namespace lk

/*
 * Lets Avahi run on the Qt event loop by filling its table of C callbacks with functions over Qt
 * objects. A watch owns a read and a write notifier for one descriptor, and a time-out owns one
 * single-shot timer. Avahi holds the raw pointers and gives them back through the free functions,
 * possibly from inside a callback, so the Qt objects are deleted later while the structs go at
 * once.
 */
#include "core/network/avahi_qt_poll.h"

#include <QSocketNotifier>
#include <QTimer>

#include <avahi-common/timeval.h>

#include <algorithm>

// Avahi only declares this type and leaves its content to the poll implementation; it therefore
// has to be defined in the global namespace.
struct AvahiWatch {
  int fd = -1;
  AvahiWatchCallback callback = nullptr;
  void* userdata = nullptr;
  // The event that fired last, not the set of events Avahi asked for.
  AvahiWatchEvent events = static_cast<AvahiWatchEvent>(0);
  QSocketNotifier* read = nullptr;
  QSocketNotifier* write = nullptr;
};

struct AvahiTimeout {
  QTimer* timer = nullptr;
  AvahiTimeoutCallback callback = nullptr;
  void* userdata = nullptr;
};

namespace lk {
namespace {

void fireWatch(AvahiWatch* w, AvahiWatchEvent event) {
  // Stored before the callback, so that a query for the events from within it gets the current
  // one.
  w->events = event;
  w->callback(w, w->fd, event, w->userdata);  // may free w
}

void updateWatch(AvahiWatch* w, AvahiWatchEvent event) {
  w->read->setEnabled(event & AVAHI_WATCH_IN);
  w->write->setEnabled(event & AVAHI_WATCH_OUT);
}

AvahiWatch* watchNew(const AvahiPoll*, int fd, AvahiWatchEvent event, AvahiWatchCallback callback, void* userdata) {
  auto* w = new AvahiWatch;
  w->fd = fd;
  w->callback = callback;
  w->userdata = userdata;
  w->read = new QSocketNotifier(fd, QSocketNotifier::Read);
  w->write = new QSocketNotifier(fd, QSocketNotifier::Write);
  QObject::connect(w->read, &QSocketNotifier::activated, w->read, [w] { fireWatch(w, AVAHI_WATCH_IN); });
  QObject::connect(w->write, &QSocketNotifier::activated, w->write, [w] { fireWatch(w, AVAHI_WATCH_OUT); });
  // New notifiers start enabled, so this switches off the directions Avahi did not ask for.
  updateWatch(w, event);
  return w;
}

AvahiWatchEvent watchGetEvents(AvahiWatch* w) { return w->events; }

void watchFree(AvahiWatch* w) {
  // Avahi may free a watch from inside its own callback: let the notifiers go later.
  w->read->setEnabled(false);
  w->write->setEnabled(false);
  // The slots capture w, which is deleted below, so no activation may reach them any more.
  w->read->disconnect();
  w->write->disconnect();
  w->read->deleteLater();
  w->write->deleteLater();
  delete w;
}

void armTimeout(AvahiTimeout* t, const struct timeval* tv) {
  t->timer->stop();
  // A null time disables the time-out without freeing it.
  if (!tv) return;
  const AvahiUsec ageUs = avahi_age(tv);  // negative while tv lies ahead
  // Microseconds become milliseconds: a time 250 ms ahead has age -250,000 and gives 250, while a
  // time already past is clamped to 0 and fires on the next loop turn.
  t->timer->start(static_cast<int>(std::max<AvahiUsec>(0, -ageUs / 1000)));
}

AvahiTimeout* timeoutNew(const AvahiPoll*, const struct timeval* tv, AvahiTimeoutCallback callback, void* userdata) {
  auto* t = new AvahiTimeout;
  t->callback = callback;
  t->userdata = userdata;
  t->timer = new QTimer;
  t->timer->setSingleShot(true);
  // The callback may free t, so nothing may use t after it returns.
  QObject::connect(t->timer, &QTimer::timeout, t->timer, [t] { t->callback(t, t->userdata); });
  armTimeout(t, tv);
  return t;
}

void timeoutFree(AvahiTimeout* t) {
  t->timer->stop();
  t->timer->disconnect();
  t->timer->deleteLater();
  delete t;
}

}  // namespace

AvahiQtPoll::AvahiQtPoll() {
  api_.userdata = this;
  api_.watch_new = watchNew;
  api_.watch_update = updateWatch;
  api_.watch_get_events = watchGetEvents;
  api_.watch_free = watchFree;
  api_.timeout_new = timeoutNew;
  api_.timeout_update = armTimeout;
  api_.timeout_free = timeoutFree;
}

// Frees no watches or time-outs; whoever uses the adapter has to release them first.
AvahiQtPoll::~AvahiQtPoll() = default;

}  // namespace lk

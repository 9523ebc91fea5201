#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QByteArray>
#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>

#include "fakes/fake_activity.h"

#include <qcoro/qcorotask.h>

#include "support/task_outcome.h"
#include "support/virtual_timer_source.h"

namespace lk::test {

// Processes posted events (and deferred deletes) until none are left.
void drainEvents();

// Test mains: after each test, what it left posted runs (coroutines parked on its
// objects resume and end quietly) before the next test, or the leak check at exit.
void drainAfterEachTest();

// Spins the event loop until pred() holds; false after realTimeoutMs.
bool waitUntil(const std::function<bool()>& pred, int realTimeoutMs = 10000);

// Writes bytes to path, making its folders first; a file that cannot be opened fails
// the test.
void writeFile(const QString& path, const QByteArray& bytes);

// Qt's network threads running in this process (each network access manager that
// has sent a request has one until it is destroyed).
int networkThreadCount();

namespace detail {
// One step of the loop: true when something ran.
bool pumpOnce(int waitMs);

}  // namespace detail

// Runs a coroutine to completion on this thread's event loop in real time (for work
// against real loopback sockets). Rethrows its exception; throws on time-out.
template <typename T>
auto runTask(QCoro::Task<T> task, int realTimeoutMs = 15000) {
  // Shared: a QCoro task runs on when its handle is dropped, so the outcome must
  // outlive a time-out here.
  auto holder = std::make_shared<detail::Outcome<T>>();
  auto& out = *holder;
  auto runner = detail::capture(std::move(task), holder);
  QElapsedTimer clock;
  clock.start();
  while (!out.done) {
    if (clock.elapsed() > realTimeoutMs) throw std::runtime_error("runTask: timed out");
    detail::pumpOnce(10);
  }
  return detail::finish(out);
}

// Runs a coroutine on virtual time: whenever the event loop has been idle for
// idleRealMs (no socket, no posted event), the clock jumps to the next timer.
// Sanitized builds run several times slower: a quiet spell between a dropped
// connection and Qt's own retry can pass 50 ms there without meaning idleness.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr int kIdleScale = 4;
#else
inline constexpr int kIdleScale = 1;
#endif

template <typename T>
auto runTaskVirtual(QCoro::Task<T> task, VirtualTimerSource& timers, int idleRealMs = 50, int realTimeoutMs = 30000) {
  auto holder = std::make_shared<detail::Outcome<T>>();
  auto& out = *holder;
  auto runner = detail::capture(std::move(task), holder);
  QElapsedTimer clock, idle;
  clock.start();
  idle.start();
  while (!out.done) {
    if (clock.elapsed() > realTimeoutMs) throw std::runtime_error("runTaskVirtual: timed out");
    if (detail::pumpOnce(5)) {
      idle.restart();
      continue;
    }
    // A fake still working on an exchange is not idleness, however long it takes.
    if (fakes::activeExchanges().load() > 0) {
      idle.restart();
      continue;
    }
    if (idle.elapsed() >= idleRealMs * kIdleScale && timers.pendingCount() > 0) {
      timers.advanceToNext();
      idle.restart();
    }
  }
  return detail::finish(out);
}

// Starts a coroutine and returns a handle to its outcome, for tests that interleave.
template <typename T>
class Started {
public:
  explicit Started(QCoro::Task<T> task) : out_(std::make_shared<detail::Outcome<T>>()) {
    runner_.emplace(detail::capture(std::move(task), out_));
  }
  bool done() const { return out_->done; }
  auto result() { return detail::finish(*out_); }
  bool failed() const { return out_->done && out_->error; }

private:
  std::shared_ptr<detail::Outcome<T>> out_;
  std::optional<QCoro::Task<void>> runner_;
};

// A fresh folder under the build tree's test area, removed with the object.
class TempDir {
public:
  TempDir();
  ~TempDir();
  const QString& path() const { return path_; }
  QString file(const QString& name) const { return path_ + u'/' + name; }

private:
  QString path_;
};

// A private (0700) folder for Unix sockets: buses, keyrings, single-instance sockets.
// It sits directly under the system temp folder, because a socket path may not pass
// 107 bytes and a checkout (so the build tree) can lie deep. Removed with the object.
class SocketDir {
public:
  // `longestName`: the longest path below this folder a socket will get
  // ("keyring/control"); throws with a clear message when the result would not fit.
  explicit SocketDir(const QString& longestName = QString());
  ~SocketDir();
  SocketDir(const SocketDir&) = delete;
  SocketDir& operator=(const SocketDir&) = delete;
  const QString& path() const { return path_; }

  // The most bytes of a Unix socket path (sun_path less its terminating NUL).
  static constexpr int kMaxSocketPath = 107;

private:
  QString path_;
};

}  // namespace lk::test

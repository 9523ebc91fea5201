#include "core/api/realtime_events.h"

#include <algorithm>
#include <coroutine>
#include <utility>

#include "core/api/realtime_dispatcher.h"
#include "core/api/realtime_token_access.h"
#include "core/api/sse_source.h"
#include "core/bugreport/log_entry.h"
#include "core/bugreport/programming_error.h"

namespace lk {
namespace {

void logRealtime(const QString& level, const QString& message) {
  bugReportLog(QStringLiteral("realtime"), level, message);
}

QString describe(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return QString::fromUtf8(e.what());
  } catch (...) {
    return QStringLiteral("unknown failure");
  }
}

std::optional<int> httpStatusOf(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const SseHttpException& e) {
    return e.status();
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace

// The state of one run; shared by the run's coroutine, its back-off timer and its
// event callback, so that none of them needs the owner to still exist.
struct RealtimeEvents::Run {
  bool active = true;
  QString baseUrl;
  QString token;
  int failures = 0;
  int renewals = 0;
  std::shared_ptr<SseSource> client;
  QString clientToken;
  TimerSource* timers = nullptr;
  TimerSource::TimerId backoffTimer = 0;
  std::coroutine_handle<> backoffWaiter;

  // Wakes a back-off wait early (disposal).
  void wake() {
    if (backoffTimer != 0) timers->cancel(std::exchange(backoffTimer, 0));
    if (auto waiter = std::exchange(backoffWaiter, {})) waiter.resume();
  }
};

// The back-off pause: a timer plus a waiter that disposal can wake.
struct RealtimeEvents::BackoffWait {
  std::shared_ptr<Run> run;
  qint64 ms;
  bool await_ready() const noexcept { return !run->active; }
  void await_suspend(std::coroutine_handle<> handle) {
    run->backoffWaiter = handle;
    run->backoffTimer = run->timers->schedule(ms, [run = run] {
      run->backoffTimer = 0;
      if (auto waiter = std::exchange(run->backoffWaiter, {})) waiter.resume();
    });
  }
  void await_resume() const noexcept {}
};

RealtimeEvents::RealtimeEvents(TimerSource& timers, RealtimeTokenAccess& tokens, RealtimeDispatcher& dispatcher,
                               SourceFactory sources, QObject* parent)
    : QObject(parent), timers_(timers), tokens_(tokens), dispatcher_(dispatcher), sources_(std::move(sources)) {}

RealtimeEvents::~RealtimeEvents() { dispose(); }

RealtimeEvents::Listening::~Listening() {
  if (owner_) owner_->release();
}

std::unique_ptr<RealtimeEvents::Listening> RealtimeEvents::listen() {
  std::unique_ptr<Listening> listening(new Listening(this));
  if (++listeners_ == 1) start();
  return listening;
}

void RealtimeEvents::release() {
  if (listeners_ > 0 && --listeners_ == 0) dispose();
}

void RealtimeEvents::setConnectionState(const QString& baseUrl) {
  baseUrl_ = baseUrl;
  if (listeners_ > 0) start();
}

void RealtimeEvents::start() {
  // One run at a time: the previous one is closed before the new one connects.
  dispose();
  auto run = std::make_shared<Run>();
  run->baseUrl = baseUrl_;
  run->timers = &timers_;
  run_ = run;
  runLoop(QPointer<RealtimeEvents>(this), run);
}

void RealtimeEvents::dispose() {
  std::shared_ptr<Run> run = std::move(run_);
  if (!run) return;
  run->active = false;
  if (run->client) run->client->close();
  run->wake();
}

void RealtimeEvents::end(const QPointer<RealtimeEvents>& self, const std::shared_ptr<Run>& run, const QString& why) {
  run->active = false;
  if (run->client) run->client->close();
  logRealtime(QStringLiteral("info"), QStringLiteral("event stream ended: ") + why);
  if (self && self->run_ == run) {
    self->run_.reset();
    emit self->streamEnded();
  }
}

bool RealtimeEvents::deliver(const QPointer<RealtimeEvents>& self, const std::shared_ptr<Run>& run,
                             const QJsonObject& event) {
  if (!self || !run->active) return false;
  run->failures = 0;
  run->renewals = 0;
  self->dispatcher_.dispatch(event);
  // A reaction may have rebuilt or dropped the stream.
  if (!self || !run->active) return false;
  self->latest_ = event;
  emit self->latestEventChanged();
  if (!self || !run->active) return false;
  emit self->eventReceived(event);
  return self && run->active;
}

QCoro::Task<std::optional<QString>> RealtimeEvents::readToken(RealtimeTokenAccess& tokens) {
  try {
    co_return co_await tokens.accessToken();
  } catch (...) {
    rethrowIfProgrammingError(QStringLiteral("realtime"));
    co_return std::nullopt;
  }
}

QCoro::Task<void> RealtimeEvents::runLoop(QPointer<RealtimeEvents> self, std::shared_ptr<Run> run) {
  // Taken while the owner is certainly alive; used only while it still is.
  RealtimeTokenAccess& tokens = self->tokens_;
  const SourceFactory sources = self->sources_;

  if (run->baseUrl.isEmpty()) {
    end(self, run, QString::fromLatin1("no base URL"));
    co_return;
  }
  const std::optional<QString> token = co_await readToken(tokens);
  if (!self || !run->active) co_return;
  if (!token || token->isEmpty()) {
    end(self, run, QString::fromLatin1("no access token"));
    co_return;
  }
  run->token = *token;

  while (run->active) {
    if (!run->client || run->clientToken != run->token) {
      if (run->client) run->client->close();
      run->client = sources(run->baseUrl, run->token);
      run->clientToken = run->token;
    }
    std::shared_ptr<SseSource> client = run->client;
    SseSource::EventSink sink = [self, run](const QJsonObject& event) { return deliver(self, run, event); };
    std::exception_ptr failure;
    try {
      QCoro::Task<void> reading = client->connect(std::move(sink));
      co_await reading;
    } catch (...) {
      failure = std::current_exception();
    }
    if (!self || !run->active) co_return;
    if (!failure) {
      end(self, run, QString::fromLatin1("closed by the NAS"));
      co_return;
    }
    // Programming errors are not retried.
    if (logIfProgrammingError(failure, QStringLiteral("realtime"))) std::rethrow_exception(failure);

    if (httpStatusOf(failure) == 401) {
      if (run->renewals >= kMaxRenewals) {
        end(self, run, QString::fromLatin1("refused after two renewals"));
        co_return;
      }
      bool renewed = false;
      try {
        renewed = co_await tokens.renew();
      } catch (...) {
        rethrowIfProgrammingError(QStringLiteral("realtime"));
      }
      if (!self || !run->active) co_return;
      if (!renewed) {
        end(self, run, QString::fromLatin1("refused and the renewal failed"));
        co_return;
      }
      const std::optional<QString> fresh = co_await readToken(tokens);
      if (!self || !run->active) co_return;
      if (!fresh || fresh->isEmpty() || *fresh == run->token) {
        end(self, run, QString::fromLatin1("refused and the token did not change"));
        co_return;
      }
      ++run->renewals;
      run->token = *fresh;
      continue;
    }

    ++run->failures;
    const qint64 waitMs = std::min(run->failures, kBackoffMaxSteps) * kBackoffStepMs;
    logRealtime(QString::fromLatin1("warning"), QString::fromLatin1("event stream failed (%1), reconnecting in %2 s")
                                                    .arg(describe(failure))
                                                    .arg(waitMs / 1000));
    // A named awaiter: GCC 12 mishandles temporaries with members in co_await.
    BackoffWait pause{run, waitMs};
    co_await pause;
    if (!self || !run->active) co_return;
  }
}

}  // namespace lk

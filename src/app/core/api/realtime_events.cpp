#include "core/api/realtime_events.h"

#include <algorithm>
#include <utility>

#include "core/api/realtime_dispatcher.h"
#include "core/api/realtime_token_access.h"
#include "core/api/sse_source.h"
#include "core/bugreport/log_entry.h"
#include "core/bugreport/programming_error.h"
#include "core/utils/pending.h"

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
  // Cleared when the run stops and never set again, so a late resume or event finds the run over.
  bool active = true;
  QString baseUrl;
  QString token;
  int failures = 0;
  int renewals = 0;
  std::shared_ptr<SseSource> client;
  QString clientToken;
  TimerSource* timers = nullptr;
  // The back-off pause under way: its timer, and what the run waits for.
  TimerSource::TimerId backoffTimer = 0;
  std::shared_ptr<Pending<>> backoff;

  // Ends a back-off wait early (disposal); the run goes on from the event loop.
  void wake() {
    if (backoffTimer != 0) timers->cancel(std::exchange(backoffTimer, 0));
    if (backoff) backoff->set();
  }
  // For an owner that goes: no later turn of the loop may come (the application
  // quits), so a run woken from its pause goes on, and ends, inside this call.
  void endPauseNow() {
    wake();
    if (auto pause = std::exchange(backoff, {})) pause->resumeNow();
  }
};

RealtimeEvents::RealtimeEvents(TimerSource& timers, RealtimeTokenAccess& tokens, RealtimeDispatcher& dispatcher,
                               SourceFactory sources, QObject* parent)
    : QObject(parent), timers_(timers), tokens_(tokens), dispatcher_(dispatcher), sources_(std::move(sources)) {}

RealtimeEvents::~RealtimeEvents() {
  dispose();
  // Every run not yet ended, the current one and any disposed one still waiting for
  // its turn, unwinds now rather than at a turn of the loop that may never come. A run
  // reading a stream ends when its source's HTTP client is closed (the graph closes
  // its clients after its services, resuming the reading inside that close).
  for (const std::weak_ptr<Run>& weak : std::exchange(runs_, {}))
    if (const std::shared_ptr<Run> run = weak.lock()) run->endPauseNow();
}

RealtimeEvents::Listening::~Listening() {
  if (owner_) owner_->release();
}

std::unique_ptr<RealtimeEvents::Listening> RealtimeEvents::listen() {
  std::unique_ptr<Listening> listening(new Listening(this));
  // Later listeners join the stream as it is, even an ended one, without restarting it.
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
  std::erase_if(runs_, [](const std::weak_ptr<Run>& r) { return r.expired(); });
  runs_.push_back(run);
  scope_.start(runLoop(run));
  if (run_ == run) emit runStarted();
}

void RealtimeEvents::dispose() {
  // Emptying run_ first makes a nested call do nothing and keeps end() from announcing a run that
  // was dropped.
  std::shared_ptr<Run> run = std::move(run_);
  if (!run) return;
  // Must come before close() and wake(), which can resume the loop.
  run->active = false;
  if (run->client) run->client->close();
  run->wake();
}

void RealtimeEvents::end(const std::shared_ptr<Run>& run, const QString& why) {
  run->active = false;
  if (run->client) run->client->close();
  logRealtime(QStringLiteral("info"), QStringLiteral("event stream ended: ") + why);
  if (run_ == run) {
    run_.reset();
    emit streamEnded();
  }
}

bool RealtimeEvents::deliver(const TaskScope::Life& life, const std::shared_ptr<Run>& run, const QJsonObject& event) {
  if (!run->active) return false;
  // An event shows that the connection works, so the next failure waits 2 s again and both
  // renewals are available again.
  run->failures = 0;
  run->renewals = 0;
  dispatcher_.dispatch(event);
  // A reaction may have rebuilt or dropped the stream, or this object.
  if (!life || !run->active) return false;
  latest_ = event;
  emit latestEventChanged();
  if (!life || !run->active) return false;
  emit eventReceived(event);
  return life && run->active;
}

// A read that throws counts as having no token, except for programming errors, which are passed
// on. Being static, it does not need the object while it waits.
QCoro::Task<std::optional<QString>> RealtimeEvents::readToken(RealtimeTokenAccess& tokens) {
  try {
    co_return co_await tokens.accessToken();
  } catch (...) {
    rethrowIfProgrammingError(QStringLiteral("realtime"));
    co_return std::nullopt;
  }
}

QCoro::Task<void> RealtimeEvents::runLoop(std::shared_ptr<Run> run) {
  if (run->baseUrl.isEmpty()) {
    end(run, QString::fromLatin1("no base URL"));
    co_return;
  }
  const std::optional<QString> token = co_await scope_(readToken(tokens_));
  if (!run->active) co_return;
  if (!token || token->isEmpty()) {
    end(run, QString::fromLatin1("no access token"));
    co_return;
  }
  run->token = *token;

  while (run->active) {
    if (!run->client || run->clientToken != run->token) {
      if (run->client) run->client->close();
      run->client = sources_(run->baseUrl, run->token);
      run->clientToken = run->token;
    }
    std::shared_ptr<SseSource> client = run->client;
    // Events may come after this object went (the source outlives it in the run).
    SseSource::EventSink sink = [this, life = scope_.life(), run](const QJsonObject& event) {
      return life && deliver(life, run, event);
    };
    std::exception_ptr failure;
    try {
      QCoro::Task<void> reading = client->connect(std::move(sink));
      co_await scope_(std::move(reading));
    } catch (const OwnerGone&) {
      throw;
    } catch (...) {
      failure = std::current_exception();
    }
    if (!run->active) co_return;
    if (!failure) {
      end(run, QString::fromLatin1("closed by the NAS"));
      co_return;
    }
    // Programming errors are not retried.
    if (logIfProgrammingError(failure, QStringLiteral("realtime"))) std::rethrow_exception(failure);

    if (httpStatusOf(failure) == 401) {
      if (run->renewals >= kMaxRenewals) {
        end(run, QString::fromLatin1("refused after two renewals"));
        co_return;
      }
      bool renewed = false;
      try {
        renewed = co_await scope_(tokens_.renew());
      } catch (...) {
        rethrowIfProgrammingError(QStringLiteral("realtime"));
      }
      if (!run->active) co_return;
      if (!renewed) {
        end(run, QString::fromLatin1("refused and the renewal failed"));
        co_return;
      }
      const std::optional<QString> fresh = co_await scope_(readToken(tokens_));
      if (!run->active) co_return;
      if (!fresh || fresh->isEmpty() || *fresh == run->token) {
        end(run, QString::fromLatin1("refused and the token did not change"));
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
    const TaskScope::Life life = scope_.life();
    emit reconnecting();
    // A listener may have dropped the stream or this object.
    if (!life || !run->active) co_return;
    auto pause = Pending<>::create();
    run->backoff = pause;
    // The pause stays in the run until the loop resumes: an owner that goes before
    // then resumes it at once.
    run->backoffTimer = timers_.schedule(waitMs, [run, pause] {
      run->backoffTimer = 0;
      pause->set();
    });
    co_await scope_(*pause);
    if (run->backoff == pause) run->backoff.reset();
    if (!run->active) co_return;
  }
}

}  // namespace lk

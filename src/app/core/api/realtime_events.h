#pragma once

#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

#include "core/utils/task_scope.h"
#include "core/utils/timer_source.h"

namespace lk {

class RealtimeDispatcher;
class RealtimeTokenAccess;
class SseSource;

// The long-lived event stream of the active NAS. It runs while someone listens and
// is rebuilt at every new connection state: no request without a base URL and an
// access token; after a failure it reconnects after min(failures, 8) x 2 s; a 401
// leads to at most two renewals in a row, each followed by an immediate reconnect
// only when the token changed; a clean end by the NAS is not retried until the
// connection state changes or the stream is listened to anew. Every event resets
// both counters, goes through the dispatcher and then to the listeners (the
// eventReceived signal and latestEvent()).
class RealtimeEvents : public QObject {
  Q_OBJECT
public:
  using SourceFactory = std::function<std::shared_ptr<SseSource>(const QString& baseUrl, const QString& token)>;
  static constexpr qint64 kBackoffStepMs = 2000;
  static constexpr int kBackoffMaxSteps = 8;
  static constexpr int kMaxRenewals = 2;

  // Timers, tokens and the dispatcher must outlive this object.
  RealtimeEvents(TimerSource& timers, RealtimeTokenAccess& tokens, RealtimeDispatcher& dispatcher,
                 SourceFactory sources, QObject* parent = nullptr);
  ~RealtimeEvents() override;

  // Keeps the stream running while held.
  class Listening {
  public:
    ~Listening();
    Listening(const Listening&) = delete;
    Listening& operator=(const Listening&) = delete;

  private:
    friend class RealtimeEvents;
    explicit Listening(RealtimeEvents* owner) : owner_(owner) {}
    QPointer<RealtimeEvents> owner_;
  };
  [[nodiscard]] std::unique_ptr<Listening> listen();

  // A new connection state of the active NAS: rebuilds the stream when listened to.
  void setConnectionState(const QString& baseUrl);

  bool isRunning() const { return run_ != nullptr; }
  int listenerCount() const { return listeners_; }
  // The last event received, for listeners that read the stream as a value.
  const std::optional<QJsonObject>& latestEvent() const { return latest_; }

signals:
  void eventReceived(const QJsonObject& event);
  void latestEventChanged();
  // The current run ended on its own (clean end, no token, renewals exhausted...).
  void streamEnded();
  // A new run started (a first listener, or a new connection state while listened to).
  void runStarted();
  // The current run lost its stream and connects again after a pause; latestEvent() still holds.
  void reconnecting();

private:
  struct Run;

  void start();
  void dispose();
  void release();
  QCoro::Task<void> runLoop(std::shared_ptr<Run> run);
  bool deliver(const TaskScope::Life& life, const std::shared_ptr<Run>& run, const QJsonObject& event);
  void end(const std::shared_ptr<Run>& run, const QString& why);
  static QCoro::Task<std::optional<QString>> readToken(RealtimeTokenAccess& tokens);

  TimerSource& timers_;
  RealtimeTokenAccess& tokens_;
  RealtimeDispatcher& dispatcher_;
  SourceFactory sources_;
  QString baseUrl_;
  int listeners_ = 0;
  std::shared_ptr<Run> run_;
  // Every run started and not yet freed (a disposed one may still wait for its turn).
  std::vector<std::weak_ptr<Run>> runs_;
  std::optional<QJsonObject> latest_;
  TaskScope scope_;
};

}  // namespace lk

/*
 * Runs the calls of a P2P library on worker threads and turns their JSON answers into sessions,
 * failures and timings kept by key. Each operation copies its arguments into a closure, passes it
 * to `onWorker` and awaits the future, so the event loop is not blocked by the library call.
 * Workers never touch the maps; the coroutines change them before or after the wait. The maps sit
 * in a shared `State`, and a coroutine that needs it later keeps its own pointer, so the client
 * may be destroyed during a call.
 */
#include "core/p2p/ffi_p2p_client.h"

#include "core/utils/error_type_name.h"

#include <QFuture>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPromise>
#include <QRegularExpression>
#include <cstdlib>
#include <qcoro/qcorofuture.h>
#include <system_error>
#include <thread>
#include <typeinfo>

#include "core/bugreport/programming_error.h"
#include "core/p2p/p2p_ffi.h"
#include "core/utils/app_config.h"
#include "core/utils/json/json_read.h"

namespace lk {
namespace {

// What a worker hands back to the event loop: a value, or the kind and text of its error.
template <typename T>
struct WorkerOutcome {
  // Empty when the call threw or its thread could not be started. When T is itself optional, the
  // outer level says whether the call ran to its end and the inner one whether it had an answer.
  std::optional<T> value;
  QString errorType;
  QString errorText;
};

QString typeNameOf(const std::exception& error) { return errorTypeName(typeid(error)); }

// Runs `call` on a thread created for it alone; the future resolves on the awaiting
// loop. The thread holds only copies, so it may outlive the client.
template <typename T, typename Call>
QFuture<WorkerOutcome<T>> onWorker(Call call) {
  // A QPromise can only be moved, but the closure below has to be copyable for std::thread.
  // Sharing the promise also keeps it at hand here if the thread cannot be created.
  auto promise = std::make_shared<QPromise<WorkerOutcome<T>>>();
  QFuture<WorkerOutcome<T>> future = promise->future();
  promise->start();
  auto body = [promise, call]() {
    WorkerOutcome<T> out;
    // An exception that left the thread function would end the process, so both kinds are turned
    // into data.
    try {
      out.value = call();
    } catch (const std::exception& error) {
      out.errorType = typeNameOf(error);
      out.errorText = QString::fromUtf8(error.what());
    } catch (...) {
      out.errorType = QStringLiteral("unknown error");
    }
    // The result must be added before finish(), since the waiting coroutine reads it as soon as
    // the future is finished.
    promise->addResult(std::move(out));
    promise->finish();
  };
  try {
    // Nobody joins the thread, so destroying the client never waits for a library call. If the
    // thread cannot be created, `body` has not run, and the handler finishes the promise in its
    // place; otherwise the coroutine would wait forever.
    std::thread(body).detach();
  } catch (const std::system_error& error) {
    WorkerOutcome<T> out;
    out.errorType = typeNameOf(error);
    out.errorText = QString::fromUtf8(error.what());
    promise->addResult(std::move(out));
    promise->finish();
  }
  return future;
}

QByteArray connectConfig(const QString& signalUrl, const QString& key, const P2PDetails& details,
                         const QString& accessToken, const std::optional<QString>& idToken,
                         const std::optional<QString>& refreshToken) {
  QJsonObject config;
  config.insert(QStringLiteral("session_id"), key);
  config.insert(QStringLiteral("signal_url"), signalUrl);
  config.insert(QStringLiteral("signal_key"), details.signalKey);
  config.insert(QStringLiteral("nas_pub"), details.publicKey);
  config.insert(QStringLiteral("cert_fingerprint"), details.certFingerprint);
  config.insert(QStringLiteral("jwt"), accessToken);
  // An empty token is left out just like a missing one.
  if (refreshToken && !refreshToken->isEmpty()) config.insert(QStringLiteral("refresh_token"), *refreshToken);
  if (idToken && !idToken->isEmpty()) config.insert(QStringLiteral("firebase_id_token"), *idToken);
  // No "stun_servers" and no "timeout_ms": the library's defaults apply.
  return QJsonDocument(config).toJson(QJsonDocument::Compact);
}

std::optional<P2PConnectTiming> timingFrom(const QJsonObject& result) {
  const QJsonValue timing = result.value(QStringLiteral("timing"));
  if (!timing.isObject()) return std::nullopt;
  P2PConnectTiming out;
  const QJsonObject stages = timing.toObject();
  // QJsonObject iterates in key order, so the stages are listed by name and not in the order they
  // ran. A stage whose value does not read as an integer is skipped.
  for (auto it = stages.begin(); it != stages.end(); ++it) {
    if (const auto ms = json_read::asInteger(it.value())) out.stageMillis.append({it.key(), *ms});
  }
  // Without a usable stage there is no timing at all, even if the result has "failed_at" or
  // "gather_degraded".
  if (out.stageMillis.isEmpty()) return std::nullopt;
  const auto failedAt = json_read::asText(result.value(QStringLiteral("failed_at")));
  if (failedAt && !failedAt->isEmpty()) out.failedAt = *failedAt;
  out.gatherDegraded = json_read::asFlag(result.value(QStringLiteral("gather_degraded"))).value_or(false);
  return out;
}

P2PFailure stageToFailure(const QJsonValue& stage) {
  static const QHash<QString, P2PFailure> known = {
      {QStringLiteral("punch"), P2PFailure::punch}, {QStringLiteral("gather"), P2PFailure::gather},
      {QStringLiteral("seal"), P2PFailure::seal},   {QStringLiteral("signal"), P2PFailure::signal},
      {QStringLiteral("dial"), P2PFailure::dial},   {QStringLiteral("proxy"), P2PFailure::proxy}};
  // A stage that is missing, not text or not in the table counts as `invalid`.
  return known.value(stage.toString(), P2PFailure::invalid);
}

std::optional<P2PSession> sessionFrom(const QJsonObject& result) {
  const auto port = json_read::asInteger(result.value(QStringLiteral("port")));
  const auto token = json_read::asText(result.value(QStringLiteral("path_token")));
  // A loopback port outside 1..65535 is as unusable as a missing one.
  if (!port || *port < 1 || *port > 65535) return std::nullopt;
  if (!token || token->isEmpty()) return std::nullopt;
  // The range check above makes the narrowing to int lossless.
  return P2PSession{static_cast<int>(*port), *token};
}

std::optional<QString> handoffBaseFrom(int port, const QString& path) {
  // Anchored at the very end: "$" alone would let a trailing newline through.
  static const QRegularExpression subPath(QRegularExpression::anchoredPattern(QStringLiteral("/h/[A-Za-z0-9_-]{22}")));
  if (!subPath.match(path).hasMatch()) return std::nullopt;
  return QStringLiteral("http://127.0.0.1:") + QString::number(port) + path;
}

}  // namespace

FfiP2PClient::FfiP2PClient(Options options) : state_(std::make_shared<State>()) {
  state_->options = std::move(options);
}

FfiP2PClient::~FfiP2PClient() = default;

QCoro::Task<std::optional<P2PSession>> FfiP2PClient::connectFor(QString key, P2PDetails details, QString accessToken,
                                                                std::optional<QString> idToken,
                                                                std::optional<QString> refreshToken) {
  // Only `state` is touched after the wait: the client may be gone by then.
  auto state = state_;
  const QString path = state->options.libraryPath;
  const QByteArray config =
      connectConfig(state->options.signalBaseUrl, key, details, accessToken, idToken, refreshToken);
  auto future = onWorker<QJsonObject>([path, config] { return P2PFfi::load(path).connect(config); });
  const WorkerOutcome<QJsonObject> outcome = co_await future;

  if (!outcome.value) {
    // Tell a library that will not load from one that failed later, on this thread.
    QString detail;
    try {
      // Loading is tried again here because the worker's error does not say whether the load or
      // the call failed.
      P2PFfi::load(path);
      state->libraryWillNotLoad = false;
      detail = QStringLiteral("library loaded; failure came later: ") + outcome.errorType;
    } catch (const std::exception& error) {
      // This comes before the state is changed, so an error that it rethrows is not recorded as a
      // library that will not load.
      rethrowIfProgrammingError(QStringLiteral("p2p"));
      state->libraryWillNotLoad = true;
      detail = QStringLiteral("library will not load: ") + QString::fromUtf8(error.what());
    }
    state->unavailableDetail = detail;
    state->failures.insert(key, P2PFailure::unavailable);
    co_return std::nullopt;
  }

  const QJsonObject& result = *outcome.value;
  const auto timing = timingFrom(result);
  if (timing) {
    state->timings.insert(key, *timing);
  } else {
    // Clears the timing of an earlier connect, so that it is not taken for this one's.
    state->timings.remove(key);
  }
  // Only the JSON boolean true counts as success; the text "true" or the number 1 goes the way of
  // a failure.
  if (result.value(QStringLiteral("ok")) == QJsonValue(true)) {
    const auto session = sessionFrom(result);
    if (!session) {
      // A success without a usable port and token is reported as a failure, so callers never get a
      // session they cannot reach.
      state->failures.insert(key, P2PFailure::invalid);
      co_return std::nullopt;
    }
    state->sessions.insert(key, *session);
    state->failures.remove(key);
    co_return session;
  }
  // The library keeps an older session of the key open, and so do the maps.
  state->failures.insert(key, stageToFailure(result.value(QStringLiteral("stage"))));
  co_return std::nullopt;
}

QCoro::Task<void> FfiP2PClient::closeFor(QString key) {
  auto state = state_;
  // The session is forgotten before the wait, so `sessionFor` stops giving it at once. A key
  // without a session, or a second close of the same one, does not reach the library.
  if (!state->sessions.remove(key)) co_return;
  const QString path = state->options.libraryPath;
  auto future = onWorker<bool>([path, key] {
    P2PFfi::load(path).closeFor(key);
    // The value is only there because WorkerOutcome needs a type it can hold, which void is not.
    return true;
  });
  co_await future;  // errors are ignored
}

QCoro::Task<void> FfiP2PClient::closeAll() {
  auto state = state_;
  // Cleared before the wait, so what a connect records while the library is closing is kept.
  // Unlike `closeFor`, this calls the library even when no session is known.
  state->sessions.clear();
  state->failures.clear();
  state->timings.clear();
  const QString path = state->options.libraryPath;
  auto future = onWorker<bool>([path] {
    P2PFfi::load(path).close();
    return true;
  });
  co_await future;  // errors are ignored
}

std::optional<P2PSession> FfiP2PClient::sessionFor(const QString& key) const {
  const auto it = state_->sessions.constFind(key);
  if (it == state_->sessions.cend()) return std::nullopt;
  return *it;
}

std::optional<P2PFailure> FfiP2PClient::lastFailureFor(const QString& key) const {
  const auto it = state_->failures.constFind(key);
  if (it == state_->failures.cend()) return std::nullopt;
  return *it;
}

std::optional<P2PConnectTiming> FfiP2PClient::lastTimingFor(const QString& key) const {
  const auto it = state_->timings.constFind(key);
  if (it == state_->timings.cend()) return std::nullopt;
  return *it;
}

QCoro::Task<std::optional<QString>> FfiP2PClient::handoffBase(QString key, QString fileId, QDateTime expiry) {
  auto state = state_;
  // Copied before the wait: the port used at the end is the one known now, even if the session is
  // closed in the meantime.
  const auto session = sessionFor(key);
  if (!session || !expiry.isValid()) co_return std::nullopt;
  const QString path = state->options.libraryPath;
  // Whole seconds, the milliseconds cut off.
  const std::int64_t seconds = expiry.toMSecsSinceEpoch() / 1000;
  auto future = onWorker<std::optional<QString>>([path, key, fileId, seconds]() -> std::optional<QString> {
    const P2PFfi ffi = P2PFfi::load(path);
    // A library without the handoff function gives no answer rather than an error.
    if (!ffi.hasHandoff()) return std::nullopt;
    const QJsonObject result = ffi.handoff(key, fileId, seconds);
    if (result.value(QStringLiteral("ok")) != QJsonValue(true)) return std::nullopt;
    return json_read::asText(result.value(QStringLiteral("path")));
  });
  const WorkerOutcome<std::optional<QString>> outcome = co_await future;
  // A worker error empties the outer optional; a missing function, a refusal or a result without a
  // path empties the inner one. The caller sees none in either case.
  if (!outcome.value || !*outcome.value) co_return std::nullopt;
  co_return handoffBaseFrom(session->port, **outcome.value);
}

QCoro::Task<std::optional<QString>> FfiP2PClient::probeNat() {
  // The client is not used after this line, so it may be gone when the answer comes.
  const QString path = state_->options.libraryPath;
  auto future = onWorker<std::optional<QString>>([path]() -> std::optional<QString> {
    const P2PFfi ffi = P2PFfi::load(path);
    if (!ffi.hasProbeNat()) return std::nullopt;
    return json_read::asText(ffi.probeNat().value(QStringLiteral("nat_type")));
  });
  const WorkerOutcome<std::optional<QString>> outcome = co_await future;
  if (!outcome.value) co_return std::nullopt;
  co_return *outcome.value;
}

std::optional<QString> FfiP2PClient::unavailableDetail() const { return state_->unavailableDetail; }

bool FfiP2PClient::libraryWillNotLoad() const { return state_->libraryWillNotLoad; }

std::shared_ptr<P2PClient> p2pClientProvider(const AppConfig& config) {
  // Gives null in a test run, so callers have to cope without a client.
  if (isTestRun()) return nullptr;
  FfiP2PClient::Options options;
  options.signalBaseUrl = config.signalBaseUrl();
  return std::make_shared<FfiP2PClient>(std::move(options));
}

}  // namespace lk

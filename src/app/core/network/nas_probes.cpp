/*
 * Asks NAS services over HTTP for their identity, health, claim and recovery state and boils each
 * answer down to a small result. A probe sends its request through exchange, which yields an
 * answer, a failure kind or a timeout, and then judges that with helpers such as okObject or
 * identityVerdict. Network failures become results, while programming errors are passed on. Copies
 * of NasProbes share one set of own clients; the original closes it when destroyed, and probes of
 * several steps look for that after a wait before they go on.
 */
#include "core/network/nas_probes.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QPointer>

#include <vector>

#include "core/bugreport/programming_error.h"
#include "core/http/http_client.h"
#include "core/http/owned_http_clients.h"
#include "core/network/connection_profile.h"
#include "core/utils/json/json_read.h"
#include "core/network/local_nas_port.h"
#include "core/network/route_urls.h"
#include "core/utils/detached.h"
#include "core/utils/pending.h"

namespace lk {

namespace {

// ---- one exchange within its limit --------------------------------------------

struct Exchange {
  // An answer of whatever status counts, errors included; judging the status is left to the
  // probes.
  std::optional<HttpResponse> response;
  std::optional<QString> errorKind;  // no answer: the kind of failure
  // Comes with an errorKind when the client reports the timeout, but alone when a Race reaches its
  // limit. identityVerdict therefore tests it first.
  bool timedOut = false;
};

// The answer or the kind of failure; a programming error goes on.
QCoro::Task<Exchange> fetchExchange(std::shared_ptr<HttpClient> client, HttpRequest request) {
  Exchange result;
  try {
    result.response = co_await client->fetch(std::move(request));
  } catch (const HttpFailure& failure) {
    result.errorKind = HttpFailure::kindName(failure.kind());
    // The probe's limit is the request's only one.
    result.timedOut = failure.isTimeout();
  } catch (...) {
    // Rethrows from inside the handler when the current exception is a programming error; other
    // exceptions fall through to the general kind below.
    rethrowIfProgrammingError(QStringLiteral("network"));
    result.errorKind = QStringLiteral("error");
  }
  co_return result;
}

// A request left to finish unheeded: the probe stops waiting at its limit.
struct Race {
  TimerSource* timers = nullptr;
  // 0 means that no timer is pending.
  TimerSource::TimerId timer = 0;
  // The exchange, or a programming error the probe raises.
  std::shared_ptr<Pending<Exchange>> outcome = Pending<Exchange>::create();

  // Runs a second time when the answer comes after the limit. The timer is 0 by then, so timers is
  // not touched again, and the race counts on the first outcome standing.
  void settle(Exchange result) {
    if (timer != 0) timers->cancel(timer);
    timer = 0;
    outcome->set(std::move(result));
  }
};

// Runs on its own; the race takes whatever comes first.
QCoro::Task<void> runFetch(std::shared_ptr<HttpClient> client, HttpRequest request, std::shared_ptr<Race> race) {
  // The parameters are taken by value, so the coroutine frame keeps client and race alive even
  // after the probe has stopped waiting.
  try {
    Exchange result = co_await fetchExchange(std::move(client), std::move(request));
    race->settle(std::move(result));
  } catch (...) {
    // Stops the timer as settle does, then hands the error to the outcome. This task runs
    // detached, so an exception leaving it would not reach the probe.
    if (race->timer != 0) race->timers->cancel(race->timer);
    race->timer = 0;
    race->outcome->fail(std::current_exception());
  }
}

// The client a probe uses: the caller's, or one of its own that is closed (its
// requests cancelled) when the probe ends.
class ProbeClient {
public:
  // owned_ is set in the initialiser list, before the body moves given away and leaves it null.
  ProbeClient(std::shared_ptr<HttpClient> given, TimerSource& timers, OwnedHttpClients& own) : owned_(!given) {
    if (given) {
      client_ = std::move(given);
      return;
    }
    HttpClientOptions options;
    // The probe's own limit is the only one; redirects are answers, not routes.
    options.connectTimeoutMs = 0;
    options.receiveTimeoutMs = 0;
    // A 302 thus comes back as the answer itself, and since it is not 200 the probe does not take
    // it for a NAS.
    options.maxRedirects = 0;
    client_ = own.create(std::move(options), timers);
  }
  // A copy would cancel the same requests when it ended, while the other one might still be
  // waiting for them.
  ProbeClient(const ProbeClient&) = delete;
  ProbeClient& operator=(const ProbeClient&) = delete;
  ~ProbeClient() {
    // Requests on the caller's client are left alone, so one that lost its race may still run to
    // its end there.
    if (!owned_) return;
    for (CancelToken& token : tokens_) token.cancel(QStringLiteral("probe finished"));
  }

  const std::shared_ptr<HttpClient>& get() const { return client_; }
  void track(const CancelToken& token) {
    // Tokens are collected for an own client only, because the destructor cancels nothing on a
    // given one.
    if (owned_) tokens_.push_back(token);
  }

private:
  std::shared_ptr<HttpClient> client_;
  bool owned_;
  std::vector<CancelToken> tokens_;
};

// Sends method to url with no body and no extra headers, and waits for the whole
// answer or the limit. At the limit the request is aborted when abortAtLimit is set
// and otherwise left to finish unheeded.
QCoro::Task<Exchange> exchange(ProbeClient& client, TimerSource& timers, QByteArray method, QString url, qint64 limitMs,
                               bool abortAtLimit) {
  HttpRequest request;
  request.method = std::move(method);
  request.path = url;
  request.responseType = ResponseType::bytes;
  // Accepts every status, so that codes such as 403, 429 and 503 reach the probe as answers and
  // not as failures.
  request.validateStatus = [](int) { return true; };
  request.extra.insert(QString::fromLatin1(kNoAuthOption), true);
  request.receiveTimeoutMs = 0;
  request.connectTimeoutMs = 0;
  // With abortAtLimit the client itself ends the request. Otherwise the request gets no limit of
  // its own and the Race timer below bounds only the waiting.
  request.totalTimeoutMs = abortAtLimit ? limitMs : 0;
  request.maxBodyBytes = NasProbes::kMaxAnswerBytes;
  // Has to come before request is moved away below.
  client.track(request.cancelToken);
  if (abortAtLimit) {
    Exchange result = co_await fetchExchange(client.get(), std::move(request));
    co_return result;
  }

  auto race = std::make_shared<Race>();
  race->timers = &timers;
  // Scheduled before the fetch starts: if the answer came at once, settle would otherwise find no
  // timer to cancel and one would be left running.
  race->timer = timers.schedule(limitMs, [race] {
    // The timer has just fired, so its id is cleared first to keep settle from cancelling it.
    race->timer = 0;
    Exchange late;
    late.timedOut = true;
    race->settle(std::move(late));
  });
  runDetached(runFetch(client.get(), std::move(request), race));  // raced below
  auto outcome = race->outcome;
  // Resumes with the answer or the late result, or throws the programming error that runFetch
  // stored.
  Exchange result = co_await *outcome;
  co_return result;
}

// ---- answers ------------------------------------------------------------------

// Any JSON text, scalars included; none when the body is not JSON.
std::optional<QJsonValue> decodeJson(const QByteArray& body) {
  try {
    return json_read::parse(body);
  } catch (const JsonFormatError&) {
    return std::nullopt;
  }
}

// Only 200 counts; other 2xx codes are not taken as a usable answer.
bool isOk(const Exchange& ex) { return ex.response && ex.response->status == 200; }

// A failed request, another status, a body that is not JSON and JSON that is not an object all end
// as none.
std::optional<QJsonObject> okObject(const Exchange& ex) {
  if (!isOk(ex)) return std::nullopt;
  const auto json = decodeJson(ex.response->body);
  if (!json || !json->isObject()) return std::nullopt;
  return json->toObject();
}

// Treats an empty text like a missing one, so callers have a single case for "not named".
std::optional<QString> nonEmptyText(const QJsonObject& object, const char* key) {
  auto text = json_read::asText(object.value(QLatin1String(key)));
  if (text && text->isEmpty()) return std::nullopt;
  return text;
}

QString healthUrl(const QString& baseUrl, const QString& deviceId) {
  QString url = baseUrl + QStringLiteral("/api/v1/health");
  if (!deviceId.isEmpty()) url += QStringLiteral("?device_id=") + NasProbes::formEncode(deviceId);
  return url;
}

// client and timers are references, so the calling probe must keep both alive until this ends; it
// does so by awaiting it.
QCoro::Task<Exchange> health(ProbeClient& client, TimerSource& timers, QString baseUrl, QString deviceId) {
  Exchange result =
      co_await exchange(client, timers, "GET", healthUrl(baseUrl, deviceId), NasProbes::kHealthLimitMs, true);
  co_return result;
}

NasIdentityProbeResult failed(QString why) { return {std::move(why), false, std::nullopt}; }

// Judges from the outside in: timeout, missing answer, status, JSON, recovery and last the id. A
// mistyped recovery therefore fails as "format" before the id is looked at.
NasIdentityProbeResult identityVerdict(const Exchange& ex, const QString& expected) {
  // A timeout of the health request: "health probe", of the kind timeout.
  if (ex.timedOut) return failed(QStringLiteral("timeout"));
  if (!ex.response) return failed(ex.errorKind.value_or(QStringLiteral("error")));
  if (ex.response->status != 200) return failed(QStringLiteral("status %1").arg(ex.response->status));
  const auto json = decodeJson(ex.response->body);
  if (!json) return failed(QStringLiteral("format"));
  std::optional<NasRecovery> recovery;
  if (json->isObject()) {
    try {
      recovery = NasRecovery::fromHealthBody(json->toObject());
    } catch (const JsonFormatError&) {
      return failed(QStringLiteral("format"));
    }
  }
  // Without an expected id any 200 answer with valid JSON passes, even a bare number.
  if (expected.isEmpty()) return {std::nullopt, true, recovery};
  if (!json->isObject()) return failed(QStringLiteral("answer was not JSON"));
  if (const auto named = nonEmptyText(json->toObject(), "device_id")) {
    if (*named == expected) return {std::nullopt, true, recovery};
    // The recovery is passed along although the id differs, so the caller still sees what the
    // answering NAS reported.
    return {QStringLiteral("answered as a different NAS"), false, recovery};
  }
  // Stricter than probeNasIdentity, which accepts an answer that names no id.
  return {QStringLiteral("no device_id"), false, recovery};
}

// A health answer of a NAS service on this computer.
bool isLocalNas(const QJsonObject& body) {
  // The status alone is not enough: another service on the port may well answer {"status":"ok"},
  // so a version and a platform are required too.
  const QJsonValue status = body.value(QLatin1String("status"));
  const bool known = status == QJsonValue(QStringLiteral("ok")) || status == QJsonValue(QStringLiteral("degraded"));
  return known && nonEmptyText(body, "version") && nonEmptyText(body, "platform");
}

}  // namespace

// ---- NasProbes ------------------------------------------------------------------

NasProbes::NasProbes(TimerSource& timers, QString localHost)
    : NasProbes(timers, LocalNasEndpoint{std::move(localHost), nasPortCandidates()}) {}

NasProbes::NasProbes(TimerSource& timers, LocalNasEndpoint local)
    : timers_(timers), local_(std::move(local)), ownClients_(std::make_shared<OwnedHttpClients>()) {}

// Shares the clients but is marked as not the original, so a copy that ends with its coroutine
// does not close them for the others.
NasProbes::NasProbes(const NasProbes& other)
    : timers_(other.timers_), local_(other.local_), ownClients_(other.ownClients_), original_(false) {}

NasProbes::~NasProbes() {
  // Closing also tells the copies still running that the owner is gone, since ownerGone reads the
  // same shared object.
  if (original_) ownClients_->closeAll();
}

bool NasProbes::ownerGone() const { return ownClients_->closed(); }

QString NasProbes::formEncode(const QString& value) {
  // A plus sign in the value is already %2B at this point, so writing spaces as + stays
  // unambiguous: "a b+c" becomes "a+b%2Bc".
  QByteArray encoded = QUrl::toPercentEncoding(value);
  encoded.replace("%20", "+");
  return QString::fromLatin1(encoded);
}

// The member coroutines copy what they need before their first wait, so a probe
// object may go away while its probes run. Its clients close then, and a probe of
// several steps ends at the next one: the TimerSource may have gone with the owner.
QCoro::Task<NasIdentityProbeResult> NasProbes::probeNasIdentityAndRecovery(QString baseUrl, QString expectedDeviceId,
                                                                           Client client) {
  // Binds to the TimerSource itself and not to the member, so it does not depend on this object
  // during the wait.
  TimerSource& timers = timers_;
  const auto own = ownClients_;
  ProbeClient probeClient(std::move(client), timers, *own);
  const Exchange ex = co_await health(probeClient, timers, baseUrl, expectedDeviceId);
  co_return identityVerdict(ex, expectedDeviceId);
}

QCoro::Task<bool> NasProbes::probeNasHealth(QString baseUrl, Client client) {
  TimerSource& timers = timers_;
  const auto own = ownClients_;
  ProbeClient probeClient(std::move(client), timers, *own);
  const Exchange ex = co_await health(probeClient, timers, baseUrl, QString());
  // The body is not looked at, so any answer with status 200 counts as healthy.
  co_return isOk(ex);
}

QCoro::Task<std::optional<QString>> NasProbes::probeNasDeviceId(QString baseUrl, QString deviceId, Client client) {
  TimerSource& timers = timers_;
  const auto own = ownClients_;
  ProbeClient probeClient(std::move(client), timers, *own);
  const Exchange ex = co_await health(probeClient, timers, baseUrl, deviceId);
  const auto body = okObject(ex);
  if (!body) co_return std::nullopt;
  // None stands both for a failed request and for an answer without an id; the caller cannot tell
  // them apart.
  co_return nonEmptyText(*body, "device_id");
}

QCoro::Task<bool> NasProbes::probeNasIdentity(QString baseUrl, QString deviceId, Client client) {
  // The copy lives in this coroutine's frame, so the second call works even if the object it was
  // started on is gone.
  NasProbes probes(*this);
  const bool healthy = co_await probes.probeNasHealth(baseUrl, client);
  if (!healthy || probes.ownerGone()) co_return false;
  if (deviceId.isEmpty()) co_return true;
  const std::optional<QString> named = co_await probes.probeNasDeviceId(baseUrl, deviceId, client);
  // Only a different id is a refusal. Looking for d1, an answer of d2 gives false, while d1, a
  // missing id or a failed second request give true, because the health check has already passed.
  co_return !named || *named == deviceId;
}

QCoro::Task<std::optional<NasRecovery>> NasProbes::fetchNasRecovery(QString baseUrl, QString deviceId) {
  TimerSource& timers = timers_;
  const auto own = ownClients_;
  // A null client makes the probe create its own, whose requests are cancelled on return.
  ProbeClient probeClient(nullptr, timers, *own);
  const Exchange ex = co_await health(probeClient, timers, baseUrl, deviceId);
  const auto body = okObject(ex);
  if (!body) co_return std::nullopt;
  try {
    co_return NasRecovery::fromHealthBody(*body);
  } catch (const JsonFormatError&) {
    // A malformed recovery looks the same as a healthy or unreachable NAS: none.
    co_return std::nullopt;
  }
}

QCoro::Task<std::optional<LocalRecovery>> NasProbes::findLocalRecovery(Client client, FoundCallback found,
                                                                       std::optional<int> preferredPort) {
  TimerSource& timers = timers_;
  const QString host = local_.host;
  const QList<int> ports = local_.candidates(preferredPort);
  const auto own = ownClients_;
  ProbeClient probeClient(std::move(client), timers, *own);
  for (const int port : ports) {
    const auto base = lanBaseUrl(host, port);
    // The host is the same for every port, so if no URL can be built for one port the search ends.
    if (!base) co_return std::nullopt;
    const Exchange ex =
        co_await exchange(probeClient, timers, "GET", healthUrl(*base, QString()), kLocalHealthLimitMs, false);
    // Checked right after the wait, because the next round would use timers, which may have gone
    // with the owner.
    if (own->closed()) co_return std::nullopt;
    const auto body = okObject(ex);
    if (!body || !isLocalNas(*body)) continue;
    // Reported before the recovery is read, so the caller learns the port of a healthy NAS as
    // well.
    if (const auto id = nonEmptyText(*body, "device_id"); id && found) found(port, *id);
    std::optional<NasRecovery> recovery;
    try {
      recovery = NasRecovery::fromHealthBody(*body);
    } catch (const JsonFormatError&) {
      continue;
    }
    // A healthy NAS ends the search: the remaining ports are not asked for another one in
    // recovery.
    if (!recovery) co_return std::nullopt;
    co_return LocalRecovery{*base, *recovery};
  }
  co_return std::nullopt;
}

QCoro::Task<std::optional<NasDevice>> NasProbes::probeLocalNas(Client client, std::optional<QString> wantedDeviceId,
                                                               std::optional<int> preferredPort) {
  NasProbes probes(*this);
  try {
    std::optional<NasDevice> device =
        co_await probes.findNasOnHost(client, probes.localHost(), QString::fromLatin1(kThisComputerName),
                                      wantedDeviceId.value_or(QString()), kDeviceInfoLimitMs, preferredPort);
    // Only a claimed device is asked for its owner and claim time, which costs a second request.
    if (device && device->claimed && !probes.ownerGone()) device = co_await probes.fetchClaimIdentity(*device, client);
    co_return device;
  } catch (...) {
    rethrowIfProgrammingError(QStringLiteral("network"));
    co_return std::nullopt;
  }
}

QCoro::Task<std::optional<NasDevice>> NasProbes::probeAndRememberLocalNas(LocalNasPortNotifier* notifier,
                                                                          Client client) {
  NasProbes probes(*this);
  // Turns null when the notifier is destroyed, so it is tested again after each wait before it is
  // used.
  QPointer<LocalNasPortNotifier> alive = notifier;
  if (!alive) co_return std::nullopt;
  // Before the restore has finished, the remembered id and port could still be missing, and the
  // search would start without them.
  co_await alive->waitRestored();
  if (!alive || probes.ownerGone()) co_return std::nullopt;
  const std::optional<QString> wanted = alive->deviceId();
  const std::optional<int> port = alive->port();
  const std::optional<NasDevice> device = co_await probes.probeLocalNas(client, wanted, port);
  // The device may be another than the wanted one, as findNasOnHost falls back to the first NAS it
  // met. Its port and id then replace the remembered pair.
  if (device && alive) alive->found(device->port, device->id);
  co_return device;
}

QCoro::Task<LocalClaimInfoResult> NasProbes::fetchLocalClaimInfo(QString baseUrl, Client client) {
  TimerSource& timers = timers_;
  const auto own = ownClients_;
  ProbeClient probeClient(std::move(client), timers, *own);
  const Exchange ex = co_await exchange(probeClient, timers, "GET",
                                        baseUrl + QStringLiteral("/api/v1/device/claim-info"), kClaimInfoLimitMs, true);
  if (!ex.response) co_return LocalClaimInfoResult{};
  const int status = ex.response->status;
  // With these codes a service did answer but gave no details now, so the result carries the same
  // true as a full answer, without claim information.
  if (status == 429 || status == 503) co_return LocalClaimInfoResult{true, std::nullopt};
  const auto body = okObject(ex);
  if (!body) co_return LocalClaimInfoResult{};
  try {
    co_return LocalClaimInfoResult{true, LocalClaimInfo::fromJson(*body)};
  } catch (const JsonFormatError&) {
    co_return LocalClaimInfoResult{};
  }
}

QCoro::Task<RetryOutcome> NasProbes::retryNasRecovery(QString baseUrl, Client client) {
  TimerSource& timers = timers_;
  const auto own = ownClients_;
  ProbeClient probeClient(std::move(client), timers, *own);
  const Exchange ex = co_await exchange(probeClient, timers, "POST", baseUrl + QStringLiteral("/api/v1/recovery/retry"),
                                        kRecoveryRetryLimitMs, true);
  // A timeout ends here too, so this outcome does not prove that the NAS never started the retry.
  if (!ex.response) co_return RetryOutcome::failed;
  switch (ex.response->status) {
    // Only 202 means accepted; a plain 200 falls to the default and counts as failed.
    case 202:
      co_return RetryOutcome::accepted;
    case 403:
      co_return RetryOutcome::forbidden;
    case 429:
      co_return RetryOutcome::rateLimited;
    default:
      co_return RetryOutcome::failed;
  }
}

QCoro::Task<NasDevice> NasProbes::fetchClaimIdentity(NasDevice device, Client client) {
  TimerSource& timers = timers_;
  const auto base = lanBaseUrl(device.ip, device.port);
  // The claim details are an extra: whatever goes wrong from here on, the device is returned as it
  // was found.
  if (!base) co_return device;
  const auto own = ownClients_;
  ProbeClient probeClient(std::move(client), timers, *own);
  const Exchange ex = co_await exchange(probeClient, timers, "GET", *base + QStringLiteral("/api/v1/device/claim-info"),
                                        kClaimInfoLimitMs, true);
  const auto body = okObject(ex);
  if (!body) co_return device;
  try {
    co_return device.copyWith(claimInfoChanges(*body));
  } catch (const JsonFormatError&) {
    co_return device;
  }
}

QCoro::Task<std::optional<NasDevice>> NasProbes::findNasOnHost(Client client, QString host, QString fallbackName,
                                                               QString wantedDeviceId, qint64 perPortMs,
                                                               std::optional<int> preferredPort) {
  TimerSource& timers = timers_;
  // The ports come from the local endpoint even when host is another machine.
  const QList<int> ports = local_.candidates(preferredPort);
  const auto own = ownClients_;
  ProbeClient probeClient(std::move(client), timers, *own);
  std::optional<NasDevice> first;
  for (const int port : ports) {
    const auto base = lanBaseUrl(host, port);
    if (!base) co_return std::nullopt;  // not a host a URL can be built for
    // Ports are asked in turn, so ten silent ones take ten times perPortMs. A request past its
    // limit keeps running while the next port is tried.
    const Exchange ex =
        co_await exchange(probeClient, timers, "GET", *base + QStringLiteral("/api/v1/device/info"), perPortMs, false);
    if (own->closed()) co_return std::nullopt;
    const auto body = okObject(ex);
    if (!body) continue;
    std::optional<NasDevice> device;
    try {
      device = nasDeviceFromInfo(*body, fallbackName, host, port);
    } catch (const JsonFormatError&) {
      continue;
    }
    if (!device) continue;
    // Without a wanted id the first NAS that answers is taken at once.
    if (wantedDeviceId.isEmpty() || device->id == wantedDeviceId) co_return device;
    // Kept as a fallback. Looking for d2, with d1 on 7070 and d2 on 7073, the result is d2; if no
    // port names d2 it is d1, so a caller that needs the exact device must compare the id.
    if (!first) first = device;
  }
  co_return first;
}

}  // namespace lk

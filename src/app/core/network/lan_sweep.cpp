/*
 * Finds NAS devices by sending device-information requests to many host and port pairs at once. A
 * sweep turns prefixes into hosts and runs two passes in batches: the first asks 7070 and the
 * extra ports, the second asks the remaining ports of hosts that showed life but gave no device. A
 * knock skips the passes and probes its whole list together. Both rest on probeAll, which waits
 * for its probes and hands results back in pair order, and on probeHost, which turns ordinary
 * failures into a result so that one bad host does not end the batch.
 */
#include "core/network/lan_sweep.h"

#include <QJsonObject>

#include <exception>
#include <vector>

#include "core/bugreport/programming_error.h"
#include "core/network/nas_probes.h"
#include "core/network/route_urls.h"
#include "core/utils/json/json_read.h"
#include "core/utils/pending.h"

namespace lk {
namespace {

struct HostPort {
  QString host;
  int port = 0;
};

struct BatchState {
  explicit BatchState(size_t n) : results(n), remaining(static_cast<int>(n)) {}
  std::vector<HostProbeResult> results;
  int remaining;
  std::exception_ptr error;  // a programming error, raised once all have finished
  std::shared_ptr<Pending<>> done = Pending<>::create();
};

// Runs detached, so it takes a share of the batch state and copies of the rest. It must count down
// on failure too, or the waiting probeAll would never wake.
QCoro::Task<void> probeInto(std::shared_ptr<BatchState> state, size_t index, std::shared_ptr<HttpClient> client,
                            HostPort pair) {
  try {
    state->results[index] = co_await LanSweep::probeHost(std::move(client), pair.host, pair.port);
  } catch (...) {
    if (!state->error) state->error = std::current_exception();
  }
  if (--state->remaining == 0) state->done->set();
}

// Probes every pair at once; results in pair order once all have finished.
QCoro::Task<std::vector<HostProbeResult>> probeAll(std::shared_ptr<HttpClient> client, std::vector<HostPort> pairs) {
  // Without this an empty list would wait forever, as no probe would be there to set done.
  if (pairs.empty()) co_return {};
  auto state = std::make_shared<BatchState>(pairs.size());
  // QCoro tasks start when called and keep running after the returned object is dropped, so the
  // loop launches the probes side by side.
  for (size_t i = 0; i < pairs.size(); ++i) probeInto(state, i, client, pairs[i]);
  co_await *state->done;
  if (state->error) std::rethrow_exception(state->error);
  co_return std::move(state->results);
}

std::vector<HostPort> pairsOf(const QStringList& hosts, const QList<int>& ports) {
  std::vector<HostPort> out;
  out.reserve(static_cast<size_t>(hosts.size() * ports.size()));
  // Hosts form the outer loop, so the pairs, and with them the results, run through the ports of
  // one host before the next.
  for (const QString& host : hosts)
    for (const int port : ports) out.push_back({host, port});
  return out;
}

// Devices keyed by id in order of first finding; a later record replaces the earlier.
struct Found {
  QList<NasDevice> devices;
  QSet<QString> hostsWithDevice;
  QSet<QString> responded;

  void store(const NasDevice& device) {
    for (NasDevice& d : devices) {
      if (d.id == device.id) {
        d = device;
        return;
      }
    }
    devices.append(device);
  }
  bool has(const QString& id) const {
    return std::any_of(devices.begin(), devices.end(), [&](const NasDevice& d) { return d.id == id; });
  }
};

// found is a reference into the caller's frame, so the caller must await this pass to its end.
QCoro::Task<void> runPass(std::shared_ptr<HttpClient> client, QStringList hosts, QList<int> ports,
                          std::optional<QString> stopAt, Found& found) {
  const std::vector<HostPort> pairs = pairsOf(hosts, ports);
  // 254 hosts on one port make batches of 64, 64, 64 and 62.
  for (size_t start = 0; start < pairs.size(); start += LanSweep::kBatchSize) {
    const size_t end = std::min(pairs.size(), start + LanSweep::kBatchSize);
    std::vector<HostPort> batch(pairs.begin() + static_cast<std::ptrdiff_t>(start),
                                pairs.begin() + static_cast<std::ptrdiff_t>(end));
    const std::vector<HostProbeResult> results = co_await probeAll(client, batch);
    for (size_t i = 0; i < results.size(); ++i) {
      if (results[i].responded) found.responded.insert(batch[i].host);
      if (results[i].device) {
        found.store(*results[i].device);
        found.hostsWithDevice.insert(batch[i].host);
      }
    }
    // Checked after the whole batch is stored, so other devices of that batch stay in the result.
    if (stopAt && found.has(*stopAt)) co_return;
  }
}

std::shared_ptr<HttpClient> clientOr(std::shared_ptr<HttpClient> given, TimerSource& timers, OwnedHttpClients& own) {
  if (given) return given;
  HttpClientOptions options;
  options.connectTimeoutMs = LanSweep::kHostLimitMs;
  options.receiveTimeoutMs = LanSweep::kHostLimitMs;
  return own.create(options, timers);
}

}  // namespace

LanSweep::LanSweep(TimerSource& timers, NetworkPrefixSource defaultPrefixes)
    : timers_(timers), defaultPrefixes_(std::move(defaultPrefixes)) {}

std::pair<QList<int>, QList<int>> LanSweep::sweepPorts(const QList<int>& extraPorts) {
  QList<int> first{kFirstNasPort};
  for (const int port : extraPorts)
    if (!first.contains(port)) first.append(port);
  QList<int> later;
  for (const int port : nasPortCandidates())
    if (!first.contains(port)) later.append(port);
  return {first, later};
}

bool LanSweep::isSilence(const QString& failureText) {
  const QString text = failureText.toLower();
  return text.contains(QLatin1String("unreachable")) || text.contains(QLatin1String("no route")) ||
         text.contains(QLatin1String("timed out"));
}

QCoro::Task<HostProbeResult> LanSweep::probeHost(std::shared_ptr<HttpClient> client, QString host, int port) {
  HostProbeResult result;
  const std::optional<QString> base = lanBaseUrl(host, port);
  if (!base) co_return result;  // not an address we send anything to
  TimerSource& timers = client->timers();
  HttpRequest request = HttpRequest::get(*base + QString::fromLatin1("/api/v1/device/info"));
  request.extra.insert(QString::fromLatin1(kNoAuthOption), true);
  request.responseType = ResponseType::bytes;
  // Accepting any status makes a 404 an ordinary response, so the host counts as present instead
  // of landing in the failure branch.
  request.validateStatus = [](int) { return true; };
  request.connectTimeoutMs = kHostLimitMs;
  request.receiveTimeoutMs = kHostLimitMs;
  request.maxBodyBytes = NasProbes::kMaxAnswerBytes;
  // The limit covers the whole exchange, not just each phase.
  request.totalTimeoutMs = kHostLimitMs;

  try {
    const HttpResponse response = co_await client->fetch(std::move(request));
    result.responded = true;
    if (response.status != 200) co_return result;
    const std::optional<QJsonObject> info = json_read::parseObject(response.body);
    if (!info) co_return result;
    std::optional<NasDevice> device = nasDeviceFromInfo(*info, QString::fromLatin1(kLanNasName), host, port);
    // A claimed device goes through a second step, which replaces its record before it enters the
    // result. The limits set above belong to the first request.
    if (device && device->claimed) {
      NasProbes probes(timers);
      device = co_await probes.fetchClaimIdentity(*device, client);
    }
    result.device = std::move(device);
  } catch (const HttpFailure& failure) {
    // Qt names unreachable networks and hosts in the error text ("Network
    // unreachable", "Host unreachable", "No route to host"), refusals too.
    const bool timedOut = failure.isTimeout() || failure.networkError() == QNetworkReply::TimeoutError;
    result.device.reset();
    // A refusal leaves responded true and earns the host a second pass; a timeout or an
    // unreachable text makes it false, which spares the second pass the wait on a silent host's
    // remaining ports.
    result.responded = !(timedOut || isSilence(failure.message()));
  } catch (const std::exception&) {
    rethrowIfProgrammingError(QStringLiteral("network"));
    // a field of the wrong type: the host is there, it is no NAS
    result.device.reset();
    result.responded = true;
  }
  co_return result;
}

QCoro::Task<QList<NasDevice>> LanSweep::sweepLanForNas(Options options) {
  QList<NasDevice> devices;
  try {
    devices = co_await sweep(std::move(options));
  } catch (const std::exception&) {
    // Ordinary failures, such as a prefix source that throws, end here as an empty list.
    rethrowIfProgrammingError(QStringLiteral("network"));
    devices.clear();
  }
  co_return devices;
}

QCoro::Task<QList<NasDevice>> LanSweep::sweep(Options options) {
  // A source given in the options wins over the default. An empty function, or one that returns no
  // prefixes, ends the sweep before a client is made.
  const NetworkPrefixSource source = options.prefixes ? *options.prefixes : defaultPrefixes_;
  const QStringList prefixes = source ? source() : QStringList{};
  QStringList hosts;
  // Gives 254 hosts per prefix: .0 and .255 are left out, being the network and broadcast
  // addresses of a /24.
  for (const QString& prefix : prefixes)
    for (int i = 1; i <= 254; ++i) hosts.append(prefix + u'.' + QString::number(i));
  if (hosts.isEmpty()) co_return {};

  const auto [firstPorts, laterPorts] = sweepPorts(options.extraPorts);

  const std::shared_ptr<HttpClient> client = clientOr(options.client, timers_, clients_);
  Found found;
  co_await runPass(client, hosts, firstPorts, options.stopAtDeviceId, found);
  if (!(options.stopAtDeviceId && found.has(*options.stopAtDeviceId))) {
    QStringList again;
    // Walks hosts again instead of the set, whose order is undefined, so the second pass keeps
    // address order.
    for (const QString& host : hosts)
      if (found.responded.contains(host) && !found.hostsWithDevice.contains(host)) again.append(host);
    co_await runPass(client, again, laterPorts, options.stopAtDeviceId, found);
  }
  co_return found.devices;
}

QCoro::Task<QList<NasDevice>> LanSweep::knockKnownHosts(QStringList hosts, QString wantedDeviceId) {
  if (hosts.isEmpty()) co_return {};
  try {
    const std::shared_ptr<HttpClient> client = clientOr(nullptr, timers_, clients_);
    // There are no batches here: three hosts on ten ports are thirty requests at once, so the load
    // grows with the list.
    const std::vector<HostProbeResult> results = co_await probeAll(client, pairsOf(hosts, nasPortCandidates()));
    QList<NasDevice> out;
    for (const HostProbeResult& r : results)
      if (r.device && r.device->id == wantedDeviceId) out.append(*r.device);
    co_return out;
  } catch (const std::exception&) {
    rethrowIfProgrammingError(QStringLiteral("network"));
    co_return {};
  }
}

}  // namespace lk

#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "core/network/local_claim_info.h"
#include "core/network/nas_device.h"
#include "core/network/nas_recovery.h"
#include "core/utils/timer_source.h"

namespace lk {

class HttpClient;
class LocalNasPortNotifier;
class OwnedHttpClients;

// What probeNasIdentityAndRecovery learned about a base URL.
struct NasIdentityProbeResult {
  // Why the URL was not confirmed: "status " + code, "answer was not JSON",
  // "answered as a different NAS", "no device_id", or the kind of error
  // ("timeout", "connectionError", "format"...).
  std::optional<QString> failure;
  bool identity = false;  // the URL answered as the NAS we mean
  std::optional<NasRecovery> recovery;
  bool operator==(const NasIdentityProbeResult&) const = default;
};

// A NAS in recovery found on this computer.
struct LocalRecovery {
  QString baseUrl;
  NasRecovery recovery;
  bool operator==(const LocalRecovery&) const = default;
};

struct LocalClaimInfoResult {
  bool answered = false;  // the local NAS service settled the question
  std::optional<LocalClaimInfo> info;
};

enum class RetryOutcome { accepted, forbidden, rateLimited, failed };

// The cheap questions asked of a NAS before any route decision: does a base URL
// answer, is it the NAS we mean, is it healthy or in recovery; and the search for a
// NAS service on this computer. No probe raises: every failure folds into its
// result. Every limit covers the whole exchange and runs on the TimerSource. Each
// probe takes an optional client; without one it makes its own and closes it when
// done (a client passed in is never closed, and a request it left running at its
// limit finishes unheeded). The clients of its own still running when the probes
// object goes are closed with it (copies share the original's): its probes then end
// as failures and leave no request behind.
class NasProbes {
public:
  static constexpr qint64 kHealthLimitMs = 3000;
  static constexpr qint64 kDeviceInfoLimitMs = 600;
  static constexpr qint64 kLocalHealthLimitMs = 600;
  static constexpr qint64 kClaimInfoLimitMs = 2000;
  static constexpr qint64 kRecoveryRetryLimitMs = 5000;
  // Any host on the network may answer a probe, the LAN sweep's and the knock's too:
  // a longer answer fails the request as it arrives.
  static constexpr qint64 kMaxAnswerBytes = 64 * 1024;

  using Client = std::shared_ptr<HttpClient>;
  using FoundCallback = std::function<void(int port, const QString& deviceId)>;

  // localHost is this computer's address for the local NAS ("127.0.0.1"; tests
  // pass another loopback address), on the NAS ports. The TimerSource must outlive
  // the probes.
  explicit NasProbes(TimerSource& timers, QString localHost = QStringLiteral("127.0.0.1"));
  // The local NAS where the endpoint says (its host and ports).
  NasProbes(TimerSource& timers, LocalNasEndpoint local);
  // A copy works for the original: its own clients are the original's, closed when
  // the original goes.
  NasProbes(const NasProbes& other);
  NasProbes& operator=(const NasProbes&) = delete;
  ~NasProbes();

  TimerSource& timers() const { return timers_; }
  // The probe object these copies came from is gone (its clients are closed).
  bool ownerGone() const;
  const QString& localHost() const { return local_.host; }

  // The connection manager's probe of a route (an empty expected id: no profile).
  QCoro::Task<NasIdentityProbeResult> probeNasIdentityAndRecovery(QString baseUrl, QString expectedDeviceId,
                                                                  Client client = nullptr);
  // True exactly when the health answer's status is 200.
  QCoro::Task<bool> probeNasHealth(QString baseUrl, Client client = nullptr);
  // The non-empty device_id the health answer names, or none.
  QCoro::Task<std::optional<QString>> probeNasDeviceId(QString baseUrl, QString deviceId, Client client = nullptr);
  // Healthy, and (with an id) not naming another device.
  QCoro::Task<bool> probeNasIdentity(QString baseUrl, QString deviceId, Client client = nullptr);
  // The recovery state at a base URL (always with a client of its own).
  QCoro::Task<std::optional<NasRecovery>> fetchNasRecovery(QString baseUrl, QString deviceId);

  // Walks the NAS ports of this computer; stops at the first NAS, reports its port
  // and id through found, and gives its recovery state when it has one.
  QCoro::Task<std::optional<LocalRecovery>> findLocalRecovery(Client client, FoundCallback found,
                                                              std::optional<int> preferredPort);
  QCoro::Task<std::optional<NasDevice>> probeLocalNas(Client client, std::optional<QString> wantedDeviceId,
                                                      std::optional<int> preferredPort);
  // Waits for the notifier's restore, probes with its remembered id and port, and
  // remembers what it found.
  QCoro::Task<std::optional<NasDevice>> probeAndRememberLocalNas(LocalNasPortNotifier* notifier,
                                                                 Client client = nullptr);
  QCoro::Task<LocalClaimInfoResult> fetchLocalClaimInfo(QString baseUrl, Client client = nullptr);
  QCoro::Task<RetryOutcome> retryNasRecovery(QString baseUrl, Client client = nullptr);

  // The device completed from its claim information; unchanged on any failure.
  QCoro::Task<NasDevice> fetchClaimIdentity(NasDevice device, Client client = nullptr);
  // Searches one host over the local NAS ports, one at a time: the first device with the
  // wanted id (any device without one), else the first device found, else none.
  QCoro::Task<std::optional<NasDevice>> findNasOnHost(Client client, QString host, QString fallbackName,
                                                      QString wantedDeviceId, qint64 perPortMs = kDeviceInfoLimitMs,
                                                      std::optional<int> preferredPort = std::nullopt);

  // The device id as the health query carries it: UTF-8, percent-encoded, a space
  // as "+".
  static QString formEncode(const QString& value);

private:
  TimerSource& timers_;
  LocalNasEndpoint local_;
  std::shared_ptr<OwnedHttpClients> ownClients_;
  bool original_ = true;
};

}  // namespace lk

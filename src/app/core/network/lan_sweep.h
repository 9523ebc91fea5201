#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "core/http/http_client.h"
#include "core/http/owned_http_clients.h"
#include "core/network/nas_device.h"
#include "core/utils/timer_source.h"

namespace lk {

// What one host said on one port: a device (or none) and whether it gave any sign of
// life. A refused connection counts as a host that is there; a silence does not.
struct HostProbeResult {
  std::optional<NasDevice> device;
  bool responded = false;
};

// The /24 prefixes to sweep ("192.168.1"); may throw.
using NetworkPrefixSource = std::function<QStringList()>;

// Finds NAS devices by asking hosts of the local networks on the NAS ports. The
// clients it makes are closed when it goes: a sweep still running then ends at once.
class LanSweep {
public:
  static constexpr int kBatchSize = 64;
  static constexpr qint64 kHostLimitMs = 600;

  struct Options {
    std::shared_ptr<HttpClient> client;  // none: one made for the sweep
    QList<int> extraPorts;
    std::optional<NetworkPrefixSource> prefixes;  // none: the sweep's default source
    std::optional<QString> stopAtDeviceId;
  };

  // defaultPrefixes: this computer's private /24 prefixes (tests and test runs pass
  // their own).
  LanSweep(TimerSource& timers, NetworkPrefixSource defaultPrefixes);

  // Never fails; any failure outside the host probes gives an empty list.
  QCoro::Task<QList<NasDevice>> sweepLanForNas(Options options);
  // Every host on every NAS port at once; the devices with the wanted id, in host
  // and then port order. Nothing is sent for an empty list.
  QCoro::Task<QList<NasDevice>> knockKnownHosts(QStringList hosts, QString wantedDeviceId);

  // One device-information request with the per-host limit; never fails.
  static QCoro::Task<HostProbeResult> probeHost(std::shared_ptr<HttpClient> client, QString host, int port);
  // First-pass ports (7070, then the extra ports, each once) and second-pass ports
  // (the rest of 7070-7079, ascending).
  static std::pair<QList<int>, QList<int>> sweepPorts(const QList<int>& extraPorts);
  // Whether a failure text means nobody is there (as opposed to a refusal).
  static bool isSilence(const QString& failureText);

private:
  QCoro::Task<QList<NasDevice>> sweep(Options options);

  TimerSource& timers_;
  NetworkPrefixSource defaultPrefixes_;
  OwnedHttpClients clients_;
};

}  // namespace lk

/*
 * Runs up to three searches in a row and stops at the first device that has the wanted id and
 * passes the caller's check. The list from each search goes through firstVerified, so a wrong id
 * or a failed check only moves the call on to the next search. Between the first and second search
 * the link is read, which can end the call early.
 */
#include "core/network/nas_rediscovery.h"

namespace lk {
namespace {

// Checks one device at a time in list order, so the first that passes wins and later ones are not
// asked. The parameters are values because the coroutine still reads them after each wait.
QCoro::Task<std::optional<NasDevice>> firstVerified(QList<NasDevice> devices, QString wantedId,
                                                    NasRediscovery::Verify verify) {
  for (const NasDevice& device : devices) {
    if (device.id != wantedId) continue;
    const bool verified = co_await verify(device);
    if (verified) co_return device;
  }
  co_return std::nullopt;
}

}  // namespace

NasRediscovery::Sources NasRediscovery::sourcesFrom(MdnsScanner& scanner, ConnectivityService& connectivity,
                                                    LanSweep& sweep) {
  Sources sources;
  sources.mdnsScan = [&scanner] { return scanner.scan(); };
  sources.clientLink = [&connectivity] { return checkClientLink(connectivity); };
  sources.knock = [&sweep](QStringList hosts, QString wantedId) {
    return sweep.knockKnownHosts(std::move(hosts), std::move(wantedId));
  };
  sources.sweep = [&sweep](LanSweep::Options options) { return sweep.sweepLanForNas(std::move(options)); };
  return sources;
}

QCoro::Task<std::optional<NasDevice>> NasRediscovery::rediscover(QString wantedId, int lastKnownPort, Verify verify,
                                                                 QStringList knownHosts) {
  // Copies: the sources must outlive a call even when this object does not.
  const Sources sources = sources_;

  const QList<NasDevice> announced = co_await sources.mdnsScan();
  std::optional<NasDevice> device = co_await firstVerified(announced, wantedId, verify);
  if (device) {
    device->name = QString();
    co_return device;
  }

  const ClientLink link = co_await sources.clientLink();
  if (link != ClientLink::wifi && link != ClientLink::ethernet) co_return std::nullopt;

  const QList<NasDevice> knocked = co_await sources.knock(knownHosts, wantedId);
  device = co_await firstVerified(knocked, wantedId, verify);
  if (device) co_return device;

  LanSweep::Options sweep;
  sweep.extraPorts = {lastKnownPort};
  sweep.stopAtDeviceId = wantedId;
  const QList<NasDevice> swept = co_await sources.sweep(sweep);
  device = co_await firstVerified(swept, wantedId, verify);
  // When no search gave a verified device, this is still empty, which is the caller's "not found".
  co_return device;
}

}  // namespace lk

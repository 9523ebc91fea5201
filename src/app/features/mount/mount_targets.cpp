#include "features/mount/mount_targets.h"

#include <vector>

#include "core/bugreport/programming_error.h"
#include "core/nas_plane/data_plane_card_entry.h"
#include "core/network/nas_probes.h"
#include "core/network/route_urls.h"

namespace lk {

MountProbe nasIdentityProbe(NasProbes& probes, QString deviceId) {
  return [&probes, deviceId](QString baseUrl) { return probes.probeNasIdentity(std::move(baseUrl), deviceId); };
}

QCoro::Task<std::optional<QString>> pickReachableBaseUrl(CardNasEntry entry, MountProbe probe) {
  QStringList candidates;
  for (const QString& address : entry.lan.ips) {
    const std::optional<QString> url = lanBaseUrl(address, entry.lan.port);
    if (url) candidates.append(*url);
  }
  // Tasks start when made: every probe is on its way before the first is awaited.
  std::vector<QCoro::Task<bool>> probes;
  probes.reserve(candidates.size());
  for (const QString& url : candidates) probes.push_back(probe(url));
  std::optional<QString> chosen;
  for (qsizetype i = 0; i < candidates.size(); ++i) {
    bool answered = false;
    try {
      answered = co_await std::move(probes[i]);
    } catch (const std::exception&) {
      // A probe that fails is a host that did not answer as this NAS.
      rethrowIfProgrammingError(QStringLiteral("mount"));
    }
    if (answered && !chosen) chosen = candidates[i];
  }
  co_return chosen;
}

}  // namespace lk

#pragma once

#include <QString>

#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

namespace lk {

struct CardNasEntry;
class NasProbes;

// Whether a base URL answers as the NAS meant (by its device id): a host at a
// remembered address that answers as another NAS must not get the ID token.
using MountProbe = std::function<QCoro::Task<bool>(QString baseUrl)>;

// The LAN base URLs of the entry ("http://<address>:<port>", in order), all probed at
// once and all awaited; the first that passed, in that order, or none.
// The NAS identity probe for that device: healthy, and not answering as another NAS.
// The probes must outlive the function.
MountProbe nasIdentityProbe(NasProbes& probes, QString deviceId);

QCoro::Task<std::optional<QString>> pickReachableBaseUrl(CardNasEntry entry, MountProbe probe);

}  // namespace lk

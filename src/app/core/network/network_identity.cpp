/*
 * Counts moves between networks from two sources: kinds reported by the connectivity service and a
 * periodic poll of the private IPv4 addresses. Each compares with what was last held, and a
 * difference goes through bump(), which raises the counter and emits it. The addresses read in the
 * constructor are a baseline and do not count.
 */
#include "core/network/network_identity.h"

#include <algorithm>

namespace lk {

NetworkIdentity::NetworkIdentity(ConnectivityService& service, NetworkInterfaces& interfaces, TimerSource& timers,
                                 QObject* parent)
    : QObject(parent), service_(service), interfaces_(interfaces), pollTimer_(timers) {
  scope_.start(watchKinds());
  addresses_ = localPrivateIPv4Addresses(interfaces_);
  pollTimer_.startPeriodic(kPollIntervalMs, [this] { poll(); });
}

NetworkIdentity::~NetworkIdentity() = default;

QCoro::Task<void> NetworkIdentity::watchKinds() {
  const std::optional<ConnectivityKinds> first = co_await scope_(service_.tryCheck());
  if (!first) co_return;
  kinds_ = sortedKinds(*first);
  // Subscribes only after a successful first check; otherwise kinds_ stays empty and the poll
  // alone moves the counter.
  connect(&service_, &ConnectivityService::changed, this, &NetworkIdentity::onKinds);
}

void NetworkIdentity::onKinds(const ConnectivityKinds& kinds) {
  ConnectivityKinds sorted = sortedKinds(kinds);
  if (sorted == kinds_) return;
  kinds_ = std::move(sorted);
  bump();
  // The new network's addresses are taken as the baseline, not counted again.
  addresses_ = localPrivateIPv4Addresses(interfaces_);
}

void NetworkIdentity::poll() {
  // all_of is true for an empty list, so unknown kinds are excluded here and still polled.
  const bool onlyMobileOrNone = !kinds_.isEmpty() && std::all_of(kinds_.begin(), kinds_.end(), [](ConnectivityKind k) {
    return k == ConnectivityKind::mobile || k == ConnectivityKind::none;
  });
  if (onlyMobileOrNone) return;
  const QStringList fresh = localPrivateIPv4Addresses(interfaces_);
  const bool anyNew =
      std::any_of(fresh.begin(), fresh.end(), [this](const QString& a) { return !addresses_.contains(a); });
  if (!anyNew) return;
  addresses_ = fresh;
  bump();
}

void NetworkIdentity::bump() {
  ++value_;
  emit valueChanged(value_);
}

}  // namespace lk

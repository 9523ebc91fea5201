/*
 * Keeps a list of named getters and turns them into a text map on request. Getters run only inside
 * snapshot, so registering one costs nothing and a report gets the values of that moment. Names
 * are found by scanning the list rather than through a hash, which keeps registration order for
 * the output.
 */
#include "core/bugreport/signal_registry.h"

#include "core/bugreport/breadcrumb_trail.h"
#include "core/bugreport/programming_error.h"
#include "core/utils/error_type_name.h"

namespace lk {

// Built once on first use; the returned reference stays valid for later callers.
const QStringList& SignalRegistry::requiredNames() {
  static const QStringList names = {
      QStringLiteral("app.version"),      QStringLiteral("app.build"),           QStringLiteral("app.platform"),
      QStringLiteral("os.version"),       QStringLiteral("device.model"),        QStringLiteral("auth.signedIn"),
      QStringLiteral("auth.uid"),         QStringLiteral("auth.role"),           QStringLiteral("nas.deviceId"),
      QStringLiteral("nas.name"),         QStringLiteral("nas.claimed"),         QStringLiteral("net.connectivity"),
      QStringLiteral("transport.active"), QStringLiteral("transport.lastError"), QStringLiteral("nas.reachable"),
      QStringLiteral("nas.lastProbeAt"),  QStringLiteral("sync.lastRunAt"),      QStringLiteral("sync.lastResult"),
      QStringLiteral("mount.state"),      QStringLiteral("offline.queueDepth"),  QStringLiteral("route.current"),
      QStringLiteral("backend.version"),
  };
  return names;
}

// The early return matters: the getter has been moved from by then and must not be appended again.
void SignalRegistry::registerSignal(const QString& name, SignalGetter getter) {
  for (auto& entry : getters_) {
    if (entry.first == name) {
      entry.second = std::move(getter);
      return;
    }
  }
  getters_.append({name, std::move(getter)});
}

// Looks at names only: a name registered with an empty getter counts as present, though snapshot
// leaves it out.
bool SignalRegistry::contains(const QString& name) const {
  for (const auto& entry : getters_)
    if (entry.first == name) return true;
  return false;
}

TextMap SignalRegistry::snapshot() const {
  TextMap out;
  for (const auto& [name, getter] : getters_) {
    std::optional<QString> value;
    try {
      value = getter ? getter() : std::nullopt;
    } catch (...) {
      // Must come before the fallback text: a programming error leaves snapshot here, and no
      // partial map is returned.
      rethrowIfProgrammingError(QStringLiteral("bugreports"));
      value = QStringLiteral("<error: ") + currentErrorTypeName() + u'>';
    }
    // Error texts go through the same cut as ordinary values.
    if (value) out.set(name, BreadcrumbTrail::truncate(*value));
  }
  return out;
}

QStringList SignalRegistry::missingRequired() const {
  QStringList out;
  for (const QString& name : requiredNames())
    if (!contains(name)) out << name;
  return out;
}

}  // namespace lk

/*
 * Supplies the named state values of a bug report. Most are read through the source getters at the
 * moment a snapshot asks. The few that need a history or a network answer are held in members,
 * updated by the change methods and by two coroutines started from them. Each coroutine checks
 * after its await that its question still applies, so a late answer can't overwrite newer state.
 * start() should come before the change methods, since they compare with what it stored.
 */
#include "app/bug_report_signals.h"

#include "core/api/token_store.h"
#include "core/bugreport/programming_error.h"
#include "core/bugreport/redaction.h"

namespace lk {

namespace {

QString isoUtcMs(const QDateTime& time) { return time.toUTC().toString(Qt::ISODateWithMs); }

QString boolText(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

// The switch has no default, so a compiler can warn when an enumerator is added. The return after
// it covers values outside the enumeration.
QString pairStateName(SyncPairState state) {
  switch (state) {
    case SyncPairState::idle:
      return QStringLiteral("idle");
    case SyncPairState::syncing:
      return QStringLiteral("syncing");
    case SyncPairState::paused:
      return QStringLiteral("paused");
    case SyncPairState::conflict:
      return QStringLiteral("conflict");
    case SyncPairState::error:
      return QStringLiteral("error");
  }
  return QStringLiteral("idle");
}

// An unset getter gives the fallback, or a default value when none is passed. With no online
// getter, for example, the answer is false and net.connectivity reads "none".
template <typename T>
T ask(const std::function<T()>& getter, T fallback = {}) {
  return getter ? getter() : fallback;
}

}  // namespace

BugReportSignals::BugReportSignals(BugReportSignalSources sources, QString deviceModel)
    : sources_(std::move(sources)), deviceModel_(std::move(deviceModel)) {}

QString BugReportSignals::transportName(ConnTransport transport) {
  switch (transport) {
    case ConnTransport::lan:
      return QStringLiteral("lan");
    case ConnTransport::origin:
      return QStringLiteral("origin");
    case ConnTransport::customDomain:
      return QStringLiteral("customDomain");
    case ConnTransport::p2pDirect:
      return QStringLiteral("p2pDirect");
    case ConnTransport::cloudflare:
      return QStringLiteral("cloudflare");
    case ConnTransport::offline:
      return QStringLiteral("offline");
  }
  return QStringLiteral("offline");
}

QString BugReportSignals::linkName(ClientLink link) {
  switch (link) {
    case ClientLink::wifi:
      return QStringLiteral("wifi");
    case ClientLink::ethernet:
      return QStringLiteral("ethernet");
    case ClientLink::other:
      return QStringLiteral("other");
    case ClientLink::none:
      return QStringLiteral("none");
  }
  return QStringLiteral("none");
}

std::optional<SyncPair> BugReportSignals::latestPair(const QList<SyncPair>& pairs) {
  const SyncPair* latest = nullptr;
  for (const SyncPair& pair : pairs) {
    if (!pair.lastPassAt) continue;
    // The strict comparison keeps the earlier pair on a tie: with end times 5, 9 and 9 the second
    // pair wins. Pairs that never ran were skipped above, so both sides have a time to compare.
    if (!latest || pair.lastPassAt->micros > latest->lastPassAt->micros) latest = &pair;
  }
  if (!latest) return std::nullopt;
  return *latest;
}

// The parts are added only when they apply: an idle pair without conflicts gives just "idle", and
// an error that is terminal with 2 conflicts gives "error terminal conflicts=2".
QString BugReportSignals::syncResultText(const SyncPair& pair) {
  QString text = pairStateName(pair.state);
  if (pair.terminal) text += QStringLiteral(" terminal");
  if (pair.conflictCount >= 1) text += QStringLiteral(" conflicts=") + QString::number(pair.conflictCount);
  return text;
}

void BugReportSignals::start(const NasConnectionState& connection, bool fullyAuthenticated) {
  previous_ = connection;
  authenticated_ = fullyAuthenticated;
}

void BugReportSignals::connectionChanged(const NasConnectionState& state) {
  // Copied before previous_ is overwritten, because the signal behind this call carries only the
  // new state.
  const std::optional<NasConnectionState> previous = previous_;
  previous_ = state;
  if (state.transport == ConnTransport::offline) {
    // Only the step from a working transport to offline is recorded, as in "lan -> offline @ " and
    // the time. A second offline change leaves the text alone, so it still names the transport
    // that was lost. Coming back online doesn't clear it either.
    if (previous && previous->transport != ConnTransport::offline) {
      QString text =
          transportName(previous->transport) + QStringLiteral(" -> offline @ ") + isoUtcMs(sources_.timers->now());
      if (state.directFailed) text += QStringLiteral(" (p2p attempt failed)");
      lastTransportError_ = text;
    }
    return;
  }
  // Runs on each change that isn't offline, even with the same transport. The NAS id is read now
  // and handed over, so the refresh can tell later whether it still asks about the active NAS.
  scope_.start(refreshBackendVersion(ask(sources_.nasDeviceId)));
}

// Called for any change of the authentication state, so true after true must do nothing. Signing
// out clears the id at once and raises the tag, which makes a running refresh stale. For example,
// sign-in takes tag 1, sign-out makes it 2 and the next sign-in 3, so the answer for tag 1 is
// dropped.
void BugReportSignals::authChanged(bool fullyAuthenticated) {
  const bool was = authenticated_;
  authenticated_ = fullyAuthenticated;
  if (!fullyAuthenticated) {
    ++reporterTag_;
    reporterId_.reset();
    return;
  }
  if (was) return;
  scope_.start(refreshReporterId(++reporterTag_));
}

void BugReportSignals::syncPairsChanged(const QList<SyncPair>& pairs) { latestPair_ = latestPair(pairs); }

QCoro::Task<void> BugReportSignals::refreshReporterId(quint64 tag) {
  std::optional<QString> token;
  if (sources_.accessToken) token = co_await scope_(sources_.accessToken());
  // A sign-out or a newer sign-in meanwhile: this answer is stale.
  if (tag != reporterTag_) co_return;
  // The id comes from the token's subject. Without a token it is cleared, not kept.
  reporterId_ = token ? jwtSubject(*token) : std::nullopt;
}

QCoro::Task<void> BugReportSignals::refreshBackendVersion(std::optional<QString> nasId) {
  if (!sources_.backendVersion) co_return;
  std::optional<QString> version;
  try {
    version = co_await scope_(sources_.backendVersion());
  } catch (...) {
    rethrowIfProgrammingError(QStringLiteral("bugreports"));
    co_return;  // keeps the value it had
  }
  // The NAS it asked is no longer the active one.
  if (ask(sources_.nasDeviceId) != nasId) co_return;
  // An answer without a version clears the old value, unlike a failed request, which returned
  // above.
  backendVersion_ = version;
}

// The lambdas capture this, so the object must outlive the registry's use of them. The values
// passed through text() are copied now and stay fixed, while the others are read again at each
// call.
void BugReportSignals::registerAll(SignalRegistry& registry) const {
  const BugReportSignalSources& s = sources_;
  auto text = [](QString value) { return [value]() -> std::optional<QString> { return value; }; };
  registry.registerSignal(QStringLiteral("app.version"), text(s.appVersion));
  registry.registerSignal(QStringLiteral("app.build"), text(s.appBuild));
  registry.registerSignal(QStringLiteral("app.platform"), text(s.platform));
  registry.registerSignal(QStringLiteral("os.version"), text(s.osVersion));
  registry.registerSignal(QStringLiteral("device.model"), text(deviceModel_));
  registry.registerSignal(QStringLiteral("auth.signedIn"),
                          [this]() -> std::optional<QString> { return boolText(ask(sources_.fullyAuthenticated)); });
  // Empty while signed out, and also after a sign-in until the token has been read.
  registry.registerSignal(QStringLiteral("auth.uid"), [this] { return reporterId_; });
  registry.registerSignal(QStringLiteral("auth.role"), [this] { return ask(sources_.role); });
  registry.registerSignal(QStringLiteral("nas.deviceId"), [this] { return ask(sources_.nasDeviceId); });
  registry.registerSignal(QStringLiteral("nas.name"), [this]() -> std::optional<QString> {
    const std::optional<QString> name = ask(sources_.nasName);
    if (!name) return std::nullopt;
    // The source gives the name unmasked, so it goes through redaction before it enters a report.
    return redactSecrets(*name);
  });
  registry.registerSignal(QStringLiteral("nas.claimed"), [this]() -> std::optional<QString> {
    return boolText(ask(sources_.nasDeviceId).has_value());
  });
  registry.registerSignal(QStringLiteral("net.connectivity"), [this]() -> std::optional<QString> {
    // Being offline wins over the link kind: a connected wifi link without connectivity still
    // reads "none". When online with no link getter, the text is "other".
    if (!ask(sources_.online)) return QStringLiteral("none");
    return linkName(ask(sources_.link, ClientLink::other));
  });
  registry.registerSignal(QStringLiteral("transport.active"), [this]() -> std::optional<QString> {
    return transportName(ask(sources_.connection).transport);
  });
  registry.registerSignal(QStringLiteral("transport.lastError"), [this] { return lastTransportError_; });
  registry.registerSignal(QStringLiteral("nas.reachable"), [this]() -> std::optional<QString> {
    return boolText(ask(sources_.connection).transport != ConnTransport::offline);
  });
  registry.registerSignal(QStringLiteral("nas.lastProbeAt"), [this]() -> std::optional<QString> {
    const std::optional<qint64> at = ask(sources_.lastProbeAtMs);
    if (!at) return std::nullopt;
    return isoUtcMs(QDateTime::fromMSecsSinceEpoch(*at, Qt::UTC));
  });
  registry.registerSignal(QStringLiteral("sync.lastRunAt"), [this]() -> std::optional<QString> {
    if (!latestPair_) return std::nullopt;
    // The time can be dereferenced without a test because latestPair() returns only pairs that
    // have one.
    return latestPair_->lastPassAt->toUtc().toText();
  });
  registry.registerSignal(QStringLiteral("sync.lastResult"), [this]() -> std::optional<QString> {
    if (!latestPair_) return std::nullopt;
    return syncResultText(*latestPair_);
  });
  registry.registerSignal(QStringLiteral("mount.state"),
                          [this]() -> std::optional<QString> { return ask(sources_.mountState); });
  registry.registerSignal(QStringLiteral("offline.queueDepth"), [this]() -> std::optional<QString> {
    // Without a getter the depth reads "0", so this signal always has a text.
    return QString::number(ask(sources_.offlineQueueDepth, 0));
  });
  registry.registerSignal(QStringLiteral("route.current"),
                          [this]() -> std::optional<QString> { return ask(sources_.routePattern); });
  registry.registerSignal(QStringLiteral("backend.version"), [this] { return backendVersion_; });
}

}  // namespace lk

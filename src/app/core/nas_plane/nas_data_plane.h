#pragma once

#include <QList>
#include <QObject>
#include <QSslCertificate>
#include <QString>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>

#include <qcoro/qcorotask.h>

#include "core/nas_plane/data_plane_card_entry.h"
#include "core/nas_plane/nas_plane_recognize.h"
#include "core/network/client_link.h"
#include "core/network/endpoint_race.h"
#include "core/network/nas_connection_state.h"
#include "core/network/nas_route_state.h"
#include "core/utils/pending.h"
#include "core/utils/task_scope.h"
#include "core/utils/timer_source.h"

namespace lk {

class DataPlaneAccount;
class HttpClient;
class HttpInterceptor;
class NasPurgeGenerations;
class NasTokenStore;
class NetworkIdentity;
class P2PClient;

// The answer of ensureSession.
struct NasPlaneResult {
  bool ok = false;                         // the NAS is reachable
  std::shared_ptr<HttpClient> client;      // only when reachable and signed in
  std::optional<ConnTransport> transport;  // the route's transport

  bool operator==(const NasPlaneResult&) const = default;
  // Nothing was made: no route, or the NAS was purged meanwhile.
  static NasPlaneResult notDone() { return {}; }
};

// Sessions, on demand, to the account's NAS devices other than the active one: a
// route from the endpoint resolver (a peer-to-peer session when nothing else reaches
// the NAS), the NAS's own tokens, a sign-in with the cloud ID token when it has none,
// and a client on the route's base URL. Everything runs on the UI event loop; long
// work notes the network epoch and the NAS's purge generation and drops its result
// when either moved, so a purged NAS never gets tokens or a session back.
class NasDataPlane : public QObject {
  Q_OBJECT
public:
  static constexpr qint64 kSignInRetryMs = 300'000;
  static constexpr std::array<qint64, 4> kLanHintStepsMs = NasRouteState::kLanHintStepsMs;

  using HealthProbe = std::function<QCoro::Task<bool>(QString baseUrl)>;

  struct Deps {
    TimerSource* timers = nullptr;
    std::shared_ptr<NasTokenStore> tokens;
    NasPurgeGenerations* purge = nullptr;       // must outlive the data plane
    std::shared_ptr<P2PClient> p2p;             // none: no peer-to-peer routes
    std::shared_ptr<DataPlaneAccount> account;  // none: the inert services
    // Empty resolver, sign-in or probes: nothing is reached.
    EndpointResolveFn resolve;
    NasRecognizeFn recognize;
    HealthProbe healthProbe;                              // the NAS health probe
    IdentityProbe identityProbe;                          // the health probe that also checks the device id
    std::function<QCoro::Task<ClientLink>()> clientLink;  // empty: `other`
    // The connection manager's view of the active NAS, and its main client.
    std::function<std::optional<QString>()> activeDeviceId;
    std::function<NasConnectionState()> activeState;
    std::function<std::shared_ptr<HttpClient>()> mainClient;
    std::function<std::shared_ptr<HttpInterceptor>()> bugReport;  // empty: none
    QList<QSslCertificate> caCertificates;                        // for session clients
    NetworkIdentity* networkIdentity = nullptr;                   // may be null; must outlive the data plane
    // Takes on each session client it builds (closed by the owner when everything
    // goes); none: nobody does.
    OwnedHttpClients* clients = nullptr;
  };

  explicit NasDataPlane(Deps deps, QObject* parent = nullptr);
  ~NasDataPlane() override;

  // One creation in flight per device id: later callers share its answer (OwnerGone
  // when the data plane goes meanwhile).
  QCoro::Task<NasPlaneResult> ensureSession(CardNasEntry entry);
  // The client of that NAS's session, or null; never creates one.
  std::shared_ptr<HttpClient> sessionDio(const QString& deviceId) const;
  // The same for repositories: throws ApiException RUNTIME_NOT_CONNECTED without one.
  std::shared_ptr<HttpClient> requireSessionDio(const QString& deviceId) const;

  void invalidate(const QString& deviceId);
  void beginForget(const QString& deviceId);
  // Forgets one NAS: its session and route state, its P2P session and its tokens.
  QCoro::Task<void> purgeNas(QString deviceId);
  // Sign-out and owner change: every NAS's session and route state go, and every P2P
  // session is closed. Work in flight ends as "not done".
  void purgeAllSessions();
  void resetP2pCooldowns();
  QCoro::Task<void> suspendP2pSessions();
  void onNetworkChanged();
  quint64 purgeGenOf(const QString& deviceId) const;

  // For observers and tests.
  int networkEpoch() const { return epoch_; }
  bool hasSession(const QString& deviceId) const;
  std::optional<ConnTransport> sessionTransport(const QString& deviceId) const;
  std::optional<qint64> signInRetryAt(const QString& deviceId) const;
  std::optional<qint64> p2pArmedUntil(const QString& deviceId) const;
  std::optional<qint64> lanHintNextAt(const QString& deviceId) const;
  bool creationInFlight(const QString& deviceId) const;

  static int transportRank(ConnTransport transport);

private:
  struct Session {
    CardNasEntry entry;
    QString baseUrl;
    std::shared_ptr<HttpClient> client;
    ConnTransport transport = ConnTransport::offline;
  };
  using CreationPending = Pending<NasPlaneResult>;
  // What the data plane keeps of one NAS. Work in flight (the creation and the dial
  // markers, which keep it single flight) outlives a forget; nothing else does.
  struct Record {
    explicit Record(NasRouteState::Options options) : route(std::move(options)) {}
    // Everything but the work in flight.
    void forget();

    std::optional<Session> session;
    std::shared_ptr<CreationPending> creation;
    std::shared_ptr<Pending<>> dial;
    // Back-off, arm time, live health of the P2P session, stability, LAN hints and
    // the sign-in retry time.
    NasRouteState route;
  };
  struct Captured {
    int epoch = 0;
    quint64 purge = 0;
  };

  qint64 nowMs() const;
  Captured capture(const QString& deviceId) const;
  bool purged(const QString& deviceId, const Captured& captured) const;
  bool superseded(const QString& deviceId, const Captured& captured) const;
  bool isActive(const QString& deviceId) const;
  // Made on first use; none for the empty id, which names no NAS of ours.
  Record* recordOf(const QString& deviceId);
  const Record* findRecord(const QString& deviceId) const;
  // Drops the session and live health; true when there was either.
  bool dropSession(const QString& deviceId);
  void closeP2pDetached(const QString& deviceId);
  std::shared_ptr<HttpClient> buildSessionClient(const QString& deviceId, const QString& baseUrl);

  QCoro::Task<void> runCreation(CardNasEntry entry, std::shared_ptr<CreationPending> pending);
  QCoro::Task<NasPlaneResult> create(CardNasEntry entry);
  NasPlaneResult activeAnswer(const QString& deviceId);
  QCoro::Task<std::optional<ResolvedEndpoint>> p2pDial(CardNasEntry entry);
  QCoro::Task<std::optional<ResolvedEndpoint>> dialLocked(CardNasEntry entry, Captured captured);
  QCoro::Task<void> lanHintRefresh(CardNasEntry entry, std::shared_ptr<HttpClient> client, Captured captured);
  QCoro::Task<void> upsertLearned(CardNasEntry entry, ConnectionProfile updated);
  QCoro::Task<void> repick(QList<CardNasEntry> noted);

  Deps deps_;
  TimerSource& timers_;
  std::shared_ptr<DataPlaneAccount> account_;
  std::unordered_map<QString, Record> records_;
  int epoch_ = 0;
  TaskScope scope_;
};

}  // namespace lk

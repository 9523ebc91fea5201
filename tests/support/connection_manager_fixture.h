#pragma once

// The connection manager on virtual time, with real probes against fake NAS
// servers over loopback, scripted account services and a scripted P2P client (or a
// real binding a test puts in its place).

#include <QFuture>
#include <QPromise>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorofuture.h>

#include <gtest/gtest.h>

#include "core/api/nas_purge_generations.h"
#include "core/api/token_store.h"
#include "core/network/connection_manager.h"
#include "core/network/nas_account_services.h"
#include "core/network/nas_probes.h"
#include "core/network/p2p_stats.h"
#include "core/p2p/fake_p2p_client.h"
#include "core/storage/memory_secure_storage.h"
#include "fakes/fake_nas.h"
#include "support/test_support.h"

// Readable failure output for texts.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace lk::connmgr_test {

inline constexpr const char* kDeviceId = "nas-route-1";

inline QString q(const std::string& text) { return QString::fromStdString(text); }

fakes::Fault dropAll();
fakes::FakeNas::Options nasOptions(bool tls = false, std::string host = "127.0.0.1");

// Parks coroutines until the test lets them go (a step that never returns by itself).
class Gate {
public:
  Gate() { promise_.start(); }
  ~Gate() { open(); }
  QCoro::Task<void> wait();
  int held() const { return held_; }
  void open();

private:
  QPromise<void> promise_;
  int held_ = 0;
  bool opened_ = false;
};

// Account card, device registry, the NAS's own profile and the cloud ID token, as
// scripted by the test. Unscripted it behaves like the inert services.
class FakeAccountServices final : public NasAccountServices {
public:
  QCoro::Task<void> remember(ConnectionProfile profile) override;
  QCoro::Task<std::optional<ConnectionProfile>> cardNasProfile(QString deviceId) override;
  QCoro::Task<ConnectionProfile> fetchConnectionProfile() override;
  QCoro::Task<std::optional<QString>> freshCloudIdToken() override;

  QList<ConnectionProfile> remembered;
  bool rememberFails = false;
  std::optional<ConnectionProfile> card;
  bool cardFails = false;
  bool holdCard = false;
  Gate cardGate;
  QStringList cardAsks;
  std::optional<ConnectionProfile> fetched;  // none: the fetch fails
  int fetches = 0;
  std::optional<QString> idToken;
  int idTokenAsks = 0;
};

class ConnectionManagerFixture : public ::testing::Test {
protected:
  void SetUp() override;
  void TearDown() override;

  void start();

  // Virtual time moves only after the loop was idle this long (real time): long
  // enough that a TLS handshake with a busy fake on a loaded machine is not taken
  // for idleness.
  static constexpr int kIdleMs = 1'000;
  template <typename T>
  auto run(QCoro::Task<T> task) {
    return test::runTaskVirtual(std::move(task), timers_, idleMs_, 60'000);
  }
  // Lets the start-up check (and anything detached) finish.
  void settle() { run(manager_->probe()); }
  // One periodic tick later, with its check (and only that one) finished.
  NasConnectionState nextCheck();
  // Checks until the direct route is published (it must be seen a few times first).
  void checkUntilDirect(int most = 5);

  ConnectionProfile profile(const fakes::FakeNas& lan, const fakes::FakeNas* tunnel = nullptr) const;
  static P2PDetails p2pOn();
  // Lines logged, as "level message".
  int logged(const QString& line) const { return static_cast<int>(logs_.count(line)); }
  // Lines logged under a component, as "component level message".
  int loggedAs(const QString& line) const { return static_cast<int>(componentLogs_.count(line)); }
  // Lines logged ("level message") that begin so.
  int loggedStarting(const QString& start) const;
  std::string logText() const { return logs_.join(QLatin1Char('\n')).toStdString(); }
  // A session whose loopback proxy (the peer fake, under path token "tok") answers
  // as the NAS.
  static P2PSession servedBy(fakes::FakeNas& peer);
  static QString baseOf(const fakes::FakeNas& peer);
  // The LAN is down and a dial opens a session served by the peer fake.
  void startOnDirectSession(fakes::FakeNas& lan, fakes::FakeNas& peer);

  QCoro::Task<std::optional<ConnectionProfile>> readCache();
  QCoro::Task<void> writeCache(ConnectionProfile profile);
  static QCoro::Task<std::optional<NasDevice>> rediscoverOn(ConnectionManagerFixture* test,
                                                            ConnectionManager::Verify verify);
  QCoro::Task<ClientLink> linkNow();

  int idleMs_ = kIdleMs;
  test::VirtualTimerSource timers_;
  NasProbes probes_{timers_};
  std::shared_ptr<MemorySecureStorage> storage_ = std::make_shared<MemorySecureStorage>();
  std::shared_ptr<NasTokenStore> tokens_;
  NasPurgeGenerations purge_;
  std::shared_ptr<FakeP2PClient> p2p_;
  // Wired by start() instead of the scripted fake when set (the real binding).
  std::shared_ptr<P2PClient> p2pClient_;
  std::shared_ptr<FakeAccountServices> account_ = std::make_shared<FakeAccountServices>();
  std::shared_ptr<P2PStats> stats_ = std::make_shared<P2PStats>(storage_);
  ClientLink link_ = ClientLink::other;
  std::optional<ConnectionProfile> cached_;
  std::exception_ptr cacheReadError_;    // thrown by the next cache reads
  std::exception_ptr rediscoveryError_;  // thrown by the next rediscoveries
  int cacheWrites_ = 0;
  std::optional<NasDevice> found_;
  bool holdRediscovery_ = false;
  Gate rediscoveryGate_;
  int rediscoveries_ = 0;
  int cacheReads_ = 0;
  int probeClientsMade_ = 0;
  QStringList logs_;
  QStringList componentLogs_;
  std::function<void(const LogEntry&)> onLog_;  // sees every line as it is logged
  std::unique_ptr<ConnectionManager> manager_;
};

}  // namespace lk::connmgr_test

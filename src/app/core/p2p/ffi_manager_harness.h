/*
 * Builds a ConnectionManager with its dependencies and lets a test step it by hand. `start` must
 * come first: it creates the client and the manager and runs one probe. `profile` describes the
 * fake NAS with a given P2P route, and `nextCheck` moves the manager on by one interval. What the
 * manager logs is collected in `logs_`, where tests count lines.
 */
#pragma once

// A connection manager on virtual time over an FfiP2PClient, with real probes against
// fake NAS servers on loopback and the LAN route down. For the binding's manager-level tests.

#include <QSslCertificate>
#include <QStringList>
#include <algorithm>
#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include "core/api/nas_purge_generations.h"
#include "core/api/token_store.h"
#include "core/http/http_client.h"
#include "core/network/connection_manager.h"
#include "core/network/nas_probes.h"
#include "core/p2p/ffi_p2p_client.h"
#include "core/storage/memory_secure_storage.h"
#include "fakes/fake_http_server.h"
#include "fakes/qt_test_ca.h"
#include "fakes/fake_nas.h"
#include "support/test_support.h"

namespace lk::test {

class FfiManagerHarness : public ::testing::Test {
protected:
  static fakes::FakeNas::Options nasOptions(const char* deviceId) {
    fakes::FakeNas::Options options;
    options.deviceId = deviceId;
    return options;
  }

  explicit FfiManagerHarness(const char* deviceId)
      : deviceId_(QString::fromLatin1(deviceId)), lan_(nasOptions(deviceId)) {
    fakes::Fault drop;
    drop.drop = true;
    // The wildcards make the fault cover every request, while the server still has a real host and
    // port for `profile` to name.
    lan_.server().setFault("*", "*", drop);
  }
  void saveTokens(const QString& access, const QString& refresh) { runTask(tokens_->save(deviceId_, access, refresh)); }

  // idleMs: real idle time before the virtual clock jumps to its next timer.
  template <typename T>
  auto run(QCoro::Task<T> task) {
    // The client's worker threads run in real time, which the virtual clock cannot see. The idle
    // wait gives them a chance to answer before a jump fires a timeout.
    return runTaskVirtual(std::move(task), timers_, idleMs_, 60000);
  }
  void start(FfiP2PClient::Options options) {
    p2p_ = std::make_shared<FfiP2PClient>(std::move(options));
    ConnectionManager::Deps deps;
    deps.timers = &timers_;
    deps.probes = &probes_;
    deps.tokens = tokens_;
    deps.purge = &purge_;
    deps.probeClientFactory = [this] {
      HttpClientOptions http;
      // The fake servers' certificates come from a test authority, so the probe client has to be
      // given it.
      http.caCertificates = fakes::testCaCertificates();
      return HttpClient::create(http, timers_);
    };
    deps.p2p = p2p_;
    deps.log = [this](const LogEntry& entry) {
      // The line is stored before the hook runs, so a hook that counts lines already finds this
      // one.
      logs_ << entry.message();
      if (onLog_) onLog_(entry.message());
    };
    manager_ = std::make_unique<ConnectionManager>(deps);
    run(manager_->probe());
  }
  ConnectionProfile profile(P2PDetails p2p) const {
    ConnectionProfile p;
    p.deviceId = deviceId_;
    p.deviceName = QStringLiteral("Home");
    p.lan.ips = {QString::fromStdString(lan_.server().host())};
    p.lan.port = lan_.port();
    p.p2p = std::move(p2p);
    return p;
  }
  void nextCheck() {
    timers_.advance(ConnectionManager::kCheckIntervalMs);
    run(manager_->probe());
  }
  // Checks until the direct route is published (it must be seen a few times first).
  void checkUntilDirect(int most = 5) {
    // Gives up without an error after `most` checks, so the test must check the transport itself.
    for (int i = 0; i < most && manager_->state().transport != ConnTransport::p2pDirect; ++i) nextCheck();
  }
  int logged(const QString& line) const { return static_cast<int>(logs_.count(line)); }
  int loggedStarting(const QString& start) const {
    return static_cast<int>(
        std::count_if(logs_.begin(), logs_.end(), [&](const QString& line) { return line.startsWith(start); }));
  }
  std::string logText() const { return logs_.join(QLatin1Char('\n')).toStdString(); }

  QString deviceId_;
  fakes::FakeNas lan_;
  int idleMs_ = 300;
  VirtualTimerSource timers_;
  NasProbes probes_{timers_};
  std::shared_ptr<MemorySecureStorage> storage_ = std::make_shared<MemorySecureStorage>();
  std::shared_ptr<NasTokenStore> tokens_ = std::make_shared<NasTokenStore>(storage_);
  NasPurgeGenerations purge_;
  std::shared_ptr<FfiP2PClient> p2p_;
  QStringList logs_;
  std::function<void(const QString&)> onLog_;
  // Declared last and so destroyed first: it holds plain pointers to the timers, probes and purge
  // counters, and its log callback writes to `logs_`.
  std::unique_ptr<ConnectionManager> manager_;
};

}  // namespace lk::test

// The client over the real library against the P2P fakes: with the LAN down the
// connection manager reaches the whole fake NAS through the loopback session.
#include <QNetworkAccessManager>

#include <gtest/gtest.h>

#include "core/p2p/ffi_manager_harness.h"
#include "core/p2p/p2p_ffi.h"
#include "fake_nas_peer.h"
#include "fake_nas_signaler.h"
#include "fake_signal_service.h"
#include "fakes/qt_fetch.h"

namespace lk {
namespace {

using namespace fakes::p2p;
using fakes::FakeNas;
using fakes::HttpResponse;

constexpr const char* kDeviceId = "nas-p2p-it";

class FfiP2PClientLibraryTest : public test::FfiManagerHarness {
protected:
  FfiP2PClientLibraryTest() : FfiManagerHarness(kDeviceId) {}

  void SetUp() override {
    // No STUN server at all: nothing leaves loopback.
    qputenv("LARKSPEN_STUN_SERVERS", QByteArray());
    // The connect runs on a worker in real time: the clock waits longer before it jumps.
    idleMs_ = 1000;
    signaler_.attach(signal_);
    signaler_.setAnswerCandidates({{peer_.address(), "lan"}});
    signaler_.onSession([this](const std::string& sid) { peer_.allowSession(sid); });
    peer_.forwardHttpTo(nas_.port());

    const auto user = nas_.addUser("owner@example.test", "Owner", "owner");
    const auto pair = nas_.signIn(user.id);
    access_ = QString::fromStdString(pair.accessToken);
    nas_.routeAuthed("GET", "/api/v1/files", [](const fakes::HttpRequest&, const std::string& userId) {
      nlohmann::json listing;
      listing["path"] = "/";
      listing["owner"] = userId;
      listing["entries"] = nlohmann::json::array({nlohmann::json{{"name", "a.txt"}}});
      return HttpResponse::json(200, listing);
    });
    saveTokens(access_, QString::fromStdString(pair.refreshToken));
  }
  void TearDown() override {
    if (p2p_) test::runTask(p2p_->closeAll());
    manager_.reset();
    test::drainEvents();
    qunsetenv("LARKSPEN_STUN_SERVERS");
  }
  void startOverTheLibrary() {
    FfiP2PClient::Options options;
    options.signalBaseUrl = QString::fromStdString(signal_.baseUrl());
    start(options);
  }

  FakeNas nas_{nasOptions(kDeviceId)};
  FakeSignalService signal_{false};
  FakeNasSignaler signaler_;
  TestCert cert_ = makeCert(TestKey::generate(), CertOptions{});
  FakeNasPeer peer_{cert_};
  QString access_;
};

TEST_F(FfiP2PClientLibraryTest, ManagerPublishesTheDirectRouteAndAListingAnswersThroughIt) {
  // The library built beside the test is the one the default path finds.
  ASSERT_EQ(P2PFfi::defaultLibraryPath(), QStringLiteral(LK_P2P_LIBRARY));
  startOverTheLibrary();
  run(manager_->configure(
      profile(P2PDetails{true, QString::fromStdString(signaler_.publicKeyBase64()),
                         QString::fromStdString(cert_.spkiPin), QStringLiteral("nas-signal-key")})));
  checkUntilDirect();
  const auto session = p2p_->sessionFor(QString());
  ASSERT_TRUE(session) << logText();
  EXPECT_EQ(session->pathToken.size(), 22);
  ASSERT_EQ(manager_->state().transport, ConnTransport::p2pDirect) << logText();
  EXPECT_EQ(manager_->activeUrl(), session->loopbackBase());
  EXPECT_TRUE(manager_->activeUrl().startsWith(QStringLiteral("http://127.0.0.1:")));
  EXPECT_TRUE(logs_.contains(QStringLiteral("direct connection established")));
  const auto timing = p2p_->lastTimingFor(QString());
  ASSERT_TRUE(timing);
  EXPECT_EQ(timing->stageMillis.size(), 8);

  QNetworkAccessManager nam;
  QNetworkRequest listing =
      fakes::test::requestFor((manager_->activeUrl() + QStringLiteral("/api/v1/files")).toStdString());
  listing.setRawHeader("Authorization", "Bearer " + access_.toUtf8());
  const auto answered = fakes::test::fetch(nam, listing);
  ASSERT_EQ(answered.status, 200) << answered.text();
  EXPECT_EQ(answered.json()["entries"][0]["name"], "a.txt");
  // Without the bearer the NAS refuses, through the same route.
  EXPECT_EQ(fakes::test::fetch(
                nam, fakes::test::requestFor((manager_->activeUrl() + QStringLiteral("/api/v1/files")).toStdString()))
                .status,
            401);

  // Closing the session stops the loopback.
  test::runTask(p2p_->closeFor(QString()));
  EXPECT_EQ(fakes::test::fetch(nam, listing).status, 0);
}

}  // namespace
}  // namespace lk

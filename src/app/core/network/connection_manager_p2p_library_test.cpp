// The client over the real library against the P2P fakes: with the LAN down the
// connection manager reaches the whole fake NAS through the loopback session.
#include <QNetworkAccessManager>

#include <gtest/gtest.h>

#include "core/p2p/ffi_p2p_client.h"
#include "core/p2p/p2p_ffi.h"
#include "fake_nas_peer.h"
#include "fake_nas_signaler.h"
#include "fake_signal_service.h"
#include "fakes/qt_fetch.h"
#include "support/connection_manager_fixture.h"

namespace lk::connmgr_test {
namespace {

using namespace fakes::p2p;
using fakes::FakeNas;
using fakes::HttpResponse;

// Stands in for one NAS seen two ways: lan_ is the address in the profile and drops each request,
// while nas_ holds the data and is reached through peer_, which forwards HTTP to it. signaler_
// hands out peer_'s address as the answer, so a listing that arrives must have crossed the direct
// session.
class FfiP2PClientLibraryTest : public ConnectionManagerFixture {
protected:
  void SetUp() override {
    ConnectionManagerFixture::SetUp();
    // No STUN server at all: nothing leaves loopback.
    qputenv("LARKSPEN_STUN_SERVERS", QByteArray());
    lan_.server().setFault("*", "*", dropAll());
    signaler_.attach(signal_);
    signaler_.setAnswerCandidates({{peer_.address(), "lan"}});
    // The peer is told each session id the signaler sees, so the signaler's session and the peer's
    // admission stay in step.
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
    test::runTask(tokens_->save(QString::fromLatin1(kDeviceId), access_, QString::fromStdString(pair.refreshToken)));
  }
  // ffi_ is still null if the test stops before startOverTheLibrary(). Sessions are closed before
  // the base fixture is torn down, and the variable is unset because the environment outlives this
  // test in the process.
  void TearDown() override {
    if (ffi_) test::runTask(ffi_->closeAll());
    ConnectionManagerFixture::TearDown();
    qunsetenv("LARKSPEN_STUN_SERVERS");
  }
  // Leaves libraryPath unset so that the client falls back to its default path. The client is put
  // in p2pClient_ before start(), the same order the stub tests use.
  void startOverTheLibrary() {
    FfiP2PClient::Options options;
    options.signalBaseUrl = QString::fromStdString(signal_.baseUrl());
    ffi_ = std::make_shared<FfiP2PClient>(std::move(options));
    p2pClient_ = ffi_;
    start();
  }

  FakeNas lan_{nasOptions()};
  FakeNas nas_{nasOptions()};
  FakeSignalService signal_{false};
  FakeNasSignaler signaler_;
  // Members are built in declaration order, so cert_ has to stay above peer_, which is constructed
  // from it.
  TestCert cert_ = makeCert(TestKey::generate(), CertOptions{});
  FakeNasPeer peer_{cert_};
  std::shared_ptr<FfiP2PClient> ffi_;
  QString access_;
};

TEST_F(FfiP2PClientLibraryTest, ManagerPublishesTheDirectRouteAndAListingAnswersThroughIt) {
  // The library built beside the test is the one the default path finds.
  ASSERT_EQ(P2PFfi::defaultLibraryPath(), QStringLiteral(LK_P2P_LIBRARY));
  startOverTheLibrary();
  auto p = profile(lan_);
  // The key and the pin must come from the same signaler_ and cert_ that serve this session.
  p.p2p = P2PDetails{true, QString::fromStdString(signaler_.publicKeyBase64()), QString::fromStdString(cert_.spkiPin),
                     QStringLiteral("nas-signal-key")};
  run(manager_->configure(p));
  checkUntilDirect();
  const auto session = ffi_->sessionFor(QString());
  ASSERT_TRUE(session) << logText();
  EXPECT_EQ(session->pathToken.size(), 22);
  ASSERT_EQ(manager_->state().transport, ConnTransport::p2pDirect) << logText();
  EXPECT_EQ(manager_->activeUrl(), session->loopbackBase());
  EXPECT_TRUE(manager_->activeUrl().startsWith(QStringLiteral("http://127.0.0.1:")));
  EXPECT_TRUE(logs_.contains(QStringLiteral("info direct connection established")));
  const auto timing = ffi_->lastTimingFor(QString());
  ASSERT_TRUE(timing);
  EXPECT_EQ(timing->stageMillis.size(), 8);

  // A bare network manager knows nothing of the app's tokens, so the bearer is set by hand from
  // access_, and the request below can leave it out.
  QNetworkAccessManager nam;
  QNetworkRequest listing =
      fakes::test::requestFor((manager_->activeUrl() + QStringLiteral("/api/v1/files")).toStdString());
  listing.setRawHeader("Authorization", "Bearer " + access_.toUtf8());
  const auto answered = fakes::test::fetch(nam, listing);
  ASSERT_EQ(answered.status, 200) << answered.text();
  // Only the handler registered on nas_ in SetUp() produces this entry.
  EXPECT_EQ(answered.json()["entries"][0]["name"], "a.txt");
  // Without the bearer the NAS refuses, through the same route.
  EXPECT_EQ(fakes::test::fetch(
                nam, fakes::test::requestFor((manager_->activeUrl() + QStringLiteral("/api/v1/files")).toStdString()))
                .status,
            401);

  // Closing the session stops the loopback.
  test::runTask(ffi_->closeFor(QString()));
  // This is the very request that got 200 above, so the closed session is what changed; status 0
  // means no HTTP answer came.
  EXPECT_EQ(fakes::test::fetch(nam, listing).status, 0);
}

}  // namespace
}  // namespace lk::connmgr_test

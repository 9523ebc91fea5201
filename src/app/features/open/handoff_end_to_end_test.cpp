// A hand-off link from the files repository, fetched by a plain client without
// credentials: on a direct route and through the P2P library's loopback.
#include <QNetworkAccessManager>

#include <gtest/gtest.h>

#include "core/p2p/ffi_p2p_client.h"
#include "fake_nas_peer.h"
#include "fake_nas_signaler.h"
#include "fake_signal_service.h"
#include "fakes/fake_nas.h"
#include "fakes/file_api_routes.h"
#include "fakes/qt_fetch.h"
#include "features/files/files_repository.h"
#include "features/files/upload/uploader.h"
#include "features/open/handoff_url.h"
#include "support/nas_test_client.h"
#include "support/test_support.h"

namespace lk {
namespace {

namespace fk = fakes;
using namespace fakes::p2p;

// The loopback hands off only content paths of canonical UUIDs.
constexpr const char* kFileId = "3f1c2b7e-9a4d-4c1e-8b2a-5d6e7f801234";
constexpr const char* kContent = "frame 1, frame 2, frame 3";

// Holds a fake NAS with one video file, plus a signalling service and a peer for the P2P route.
// Each test picks its route through the base URL it gives to repositoryOver.
class HandoffEndToEnd : public ::testing::Test {
protected:
  void SetUp() override {
    // No STUN server at all: nothing leaves loopback.
    qputenv("LARKSPEN_STUN_SERVERS", QByteArray());
    fk::installFileApiRoutes(nas_);
    fk::putEntry(nas_, {.id = kFileId, .name = "clip.mp4", .parentId = fk::kDefaultRootId, .mimeType = "video/mp4"},
                 std::string(kContent));
    // The access token goes to the repository's client and the P2P connection, not to the plain
    // fetches, so a fetch that succeeds does so on the strength of the link.
    const auto user = nas_.addUser("owner@example.test", "Owner", "owner");
    access_ = nas_.signIn(user.id).accessToken;
    signaler_.attach(signal_);
    signaler_.setAnswerCandidates({{peer_.address(), "lan"}});
    // A session id is known only once the signaller reports it, so the peer learns of it in a
    // callback.
    signaler_.onSession([this](const std::string& sid) { peer_.allowSession(sid); });
    // Both routes end at the same NAS, so the same content and the same fetch record can be
    // checked for each.
    peer_.forwardHttpTo(nas_.port());
  }
  // Takes down the users before what they use: repository, uploader, client, then P2P sessions.
  // The null checks are needed because the direct test never creates ffi_, and a test that stops
  // early may not have a client.
  void TearDown() override {
    repo_.reset();
    uploader_.reset();
    if (client_) client_->close();
    if (ffi_) test::runTask(ffi_->closeAll());
    // The variable belongs to the whole process, so later tests would inherit it.
    qunsetenv("LARKSPEN_STUN_SERVERS");
  }

  // The callbacks read client_ and uploader_ from the fixture at the time of the call, so both
  // must stay set while the repository is in use. A null p2p is enough for a direct base.
  void repositoryOver(const std::string& base, std::shared_ptr<P2PClient> p2p) {
    client_ = test::nasTestClient(base, access_, timers_);
    uploader_ = std::make_unique<Uploader>([this] { return client_; }, nullptr, [] { return false; },
                                           []() -> QCoro::Task<void> { co_return; }, timers_);
    FilesRepository::Options options;
    options.p2p = [p2p] { return p2p; };
    // The real link code, so that reading the reply and composing the URL are tested along with
    // the repository.
    options.handoffLinks = makeHandoffLinks();
    repo_ = std::make_unique<FilesRepository>([this] { return client_; },
                                              [this](const std::optional<QString>&) -> Uploader& { return *uploader_; },
                                              timers_, std::move(options));
  }

  // What a plain client (no bearer, no cookies) gets from the link.
  fk::test::Fetched fetchWithoutCredentials(const QString& url) {
    // A new manager starts with an empty cookie jar, so no fetch can lean on an earlier one.
    QNetworkAccessManager nam;
    return fk::test::fetch(nam, fk::test::requestFor(url.toStdString()));
  }

  QtTimerSource timers_;
  fk::FakeNas nas_;
  FakeSignalService signal_{false};
  FakeNasSignaler signaler_;
  TestCert cert_ = makeCert(TestKey::generate(), CertOptions{});
  FakeNasPeer peer_{cert_};
  std::string access_;
  std::shared_ptr<FfiP2PClient> ffi_;
  std::shared_ptr<HttpClient> client_;
  std::unique_ptr<Uploader> uploader_;
  std::unique_ptr<FilesRepository> repo_;
};

// The NAS base has no path segment, so it is not taken for a P2P session and the link is simply
// that base plus the path from the reply.
TEST_F(HandoffEndToEnd, DirectRouteLinkServesTheBytesWithoutCredentials) {
  repositoryOver(nas_.baseUrl(), nullptr);
  const HandoffUrl link = test::runTask(repo_->handoff(QString::fromLatin1(kFileId)));
  const QString prefix = QString::fromStdString(nas_.baseUrl() + fk::contentPathOf(kFileId)) + "?handoff=";
  EXPECT_TRUE(link.url.startsWith(prefix));

  const auto fetched = fetchWithoutCredentials(link.url);
  ASSERT_EQ(fetched.status, 200) << fetched.text();
  EXPECT_EQ(fetched.text(), kContent);
  // One entry in the NAS's own record: the single fetch so far was served as a hand-off.
  EXPECT_EQ(fk::handoffFetches(nas_), std::vector<std::string>{kFileId});
  // The content path without the token still wants credentials.
  EXPECT_EQ(fetchWithoutCredentials(QString::fromStdString(nas_.baseUrl() + fk::contentPathOf(kFileId))).status, 401);
}

TEST_F(HandoffEndToEnd, P2PRouteLinkGoesThroughTheLoopbackHandoff) {
  FfiP2PClient::Options options;
  options.signalBaseUrl = QString::fromStdString(signal_.baseUrl());
  ffi_ = std::make_shared<FfiP2PClient>(std::move(options));
  const P2PDetails details{true, QString::fromStdString(signaler_.publicKeyBase64()),
                           QString::fromStdString(cert_.spkiPin), QStringLiteral("nas-signal-key")};
  // Connects under a default-constructed key, the same one the composer looks up when it is given
  // no NAS id.
  const auto session =
      test::runTask(ffi_->connectFor(QString(), details, QString::fromStdString(access_), std::nullopt, std::nullopt));
  // Read before the assertion, so that a failed connection reports its reason.
  const auto failure = ffi_->lastFailureFor(QString());
  ASSERT_TRUE(session) << (failure ? toString(*failure).toStdString() : std::string("no failure"));
  // The composer compares the client's base with the session's loopbackBase() and throws
  // HandoffUnavailable when they differ, so the base is taken from the session itself.
  repositoryOver(session->loopbackBase().toStdString(), ffi_);

  const HandoffUrl link = test::runTask(repo_->handoff(QString::fromLatin1(kFileId)));
  // Same port as the session, but "/h/" stands where the session's path token would be.
  const QString handoffBase = QStringLiteral("http://127.0.0.1:%1/h/").arg(session->port);
  EXPECT_TRUE(link.url.startsWith(handoffBase)) << "a loopback hand-off, not the session base";
  EXPECT_FALSE(link.url.contains(session->pathToken)) << "the session token never leaves in a link";
  EXPECT_TRUE(link.url.contains(QString::fromStdString(fk::contentPathOf(kFileId)) + "?handoff="));

  const auto fetched = fetchWithoutCredentials(link.url);
  ASSERT_EQ(fetched.status, 200) << fetched.text();
  EXPECT_EQ(fetched.text(), kContent);
  EXPECT_EQ(fk::handoffFetches(nas_), std::vector<std::string>{kFileId});
}

}  // namespace
}  // namespace lk

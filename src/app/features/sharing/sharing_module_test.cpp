/*
 * Runs a SharingModule against a fake NAS with a real client and virtual timers. The module is
 * made on the first call of module(), and its readers look at fixture fields, so a test can change
 * the URL, profile or card afterwards and see whether functions handed out earlier follow.
 * Addresses given to the opener are recorded instead of opened.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QUrlQuery>

#include <memory>
#include <string>
#include <vector>

#include "core/api/api_exception.h"
#include "fakes/album_import_routes.h"
#include "fakes/data_plane_routes.h"
#include "fakes/fake_nas.h"
#include "features/sharing/album_import_repository.h"
#include "features/sharing/album_imports_list.h"
#include "features/sharing/sharing_module.h"
#include "support/nas_test_client.h"
#include "support/test_support.h"
#include "support/virtual_timer_source.h"

namespace lk {
namespace {

namespace fk = fakes;

// A task that is finished as soon as it is made, which lets the opener lambda answer without an
// event loop.
QCoro::Task<bool> answer(bool value) { co_return value; }

// The members are destroyed in reverse order, so module_, declared last, goes before the client,
// the NAS and the timers it works with.
class SharingModuleTest : public ::testing::Test {
public:
  void SetUp() override {
    // The user must exist before the sign-in, whose access token the client then carries. The role
    // "admin" given here is what the role test expects back.
    me_ = nas_.addUser("me@example.test", "Me", "admin").id;
    client_ = test::nasTestClient(nas_.baseUrl(), nas_.signIn(me_).accessToken, timers_);
  }
  void TearDown() override {
    // The module goes first because its repositories use the client, which is closed only
    // afterwards.
    module_.reset();
    client_->close();
  }

  SharingModule& module() {
    // Made once per test; later calls return the same module, with whatever it has cached. No
    // settings repository is given, so currentRole() runs over the main client.
    if (!module_) {
      SharingDeps deps;
      deps.timers = &timers_;
      deps.mainClient = [this] { return client_; };
      deps.activeUrl = [this] { return activeUrl_; };
      deps.localNasBaseUrl = [] { return QStringLiteral("http://127.0.0.1:17070"); };
      deps.profile = [this] { return profile_; };
      // The answer is read at the moment of the call, so a test can switch from accepting to
      // refusing without a new module.
      deps.urlOpener = [this](QUrl url) {
        opened_.push_back(url);
        return answer(openerAccepts_);
      };
      deps.fullyAuthenticated = [this] { return signedIn_; };
      deps.card = [this] { return card_; };
      module_ = std::make_unique<SharingModule>(std::move(deps));
    }
    return *module_;
  }

  test::VirtualTimerSource timers_;
  fk::FakeNas nas_;
  std::string me_;
  std::shared_ptr<HttpClient> client_;
  QString activeUrl_;
  std::optional<ConnectionProfile> profile_;
  std::vector<QUrl> opened_;
  bool openerAccepts_ = true;
  bool signedIn_ = false;
  std::optional<AccountCard> card_;
  std::unique_ptr<SharingModule> module_;
};

TEST_F(SharingModuleTest, LinksOnAP2pRouteNeedAPublicBaseReadWhenAsked) {
  // The active URL is still empty here, so the local NAS base steps in.
  EXPECT_EQ(module().publicShareBaseUrl(), QStringLiteral("http://127.0.0.1:17070"));
  activeUrl_ = QStringLiteral("http://127.0.0.1:49152/p2p-session");
  profile_ = ConnectionProfile{};
  // These functions are made while the profile has no public address and are called again after it
  // gets one. They would keep failing below if they had stored the base.
  const auto available = module().shareLinkAvailable();
  const auto link = module().shareLinkBuilder();
  const auto download = module().shareDownloadUrlBuilder(std::nullopt);
  const auto content = module().shareContentUrlBuilder(std::nullopt);
  EXPECT_FALSE(available());
  EXPECT_EQ(link(QStringLiteral("tok")), std::nullopt);
  // The active route is a loopback address, of no use outside this computer, and with no public
  // base to replace it there is no URL.
  EXPECT_EQ(download(QStringLiteral("tok"), std::nullopt), std::nullopt);
  // Inside the application the loopback base is used as it is.
  EXPECT_EQ(content(QStringLiteral("tok"), QStringLiteral("p s")),
            QStringLiteral("http://127.0.0.1:49152/p2p-session/api/v1/shares/tok/content?st=p%20s"));

  // The functions made before read the profile when called.
  profile_->cloudflare.enabled = true;
  // Setting the tunnel is enough to make the same functions answer. The download URL now takes the
  // tunnel in place of the loopback route.
  profile_->cloudflare.url = QStringLiteral("https://tunnel.example.test");
  EXPECT_TRUE(available());
  EXPECT_EQ(link(QStringLiteral("tok")), QStringLiteral("https://tunnel.example.test/s/tok"));
  // An empty pass adds no "st" parameter, whereas "p s" above was added and escaped as p%20s.
  EXPECT_EQ(download(QStringLiteral("tok"), QString()),
            QStringLiteral("https://tunnel.example.test/api/v1/shares/tok/content"));
  // A link with an origin of its own ignores both the active URL and the tunnel.
  EXPECT_EQ(module().shareWebUrlBuilder(QStringLiteral("https://other:8443"))(QStringLiteral("t"), std::nullopt),
            QStringLiteral("https://other:8443/api/v1/shares/t/web"));
  EXPECT_EQ(module().shareLaunchBase(QStringLiteral("https://other:8443"))(), QStringLiteral("https://other:8443"));
  // With a LAN address as the active URL the download uses that address, although the tunnel is
  // still enabled. The public base only replaces a route that can't leave this computer.
  activeUrl_ = QStringLiteral("http://192.168.1.4:7070");
  EXPECT_EQ(download(QStringLiteral("tok"), std::nullopt),
            QStringLiteral("http://192.168.1.4:7070/api/v1/shares/tok/content"));
  EXPECT_FALSE(SharingModule::shareLinkOpensInBrowser);
}

TEST_F(SharingModuleTest, TheShareSheetIsTheMailComposer) {
  // The texts contain "&", "?" and spaces, which would cut the mailto query apart if they weren't
  // escaped. Decoding must give back exactly the same texts.
  test::runTask(module().shareSheet()(QStringLiteral("a&b c?d"), QStringLiteral("A link & more")));
  ASSERT_EQ(opened_.size(), 1u);
  EXPECT_EQ(opened_[0].scheme(), QStringLiteral("mailto"));
  const QUrlQuery query(opened_[0]);
  EXPECT_EQ(query.queryItemValue(QStringLiteral("body"), QUrl::FullyDecoded), QStringLiteral("a&b c?d"));
  EXPECT_EQ(query.queryItemValue(QStringLiteral("subject"), QUrl::FullyDecoded), QStringLiteral("A link & more"));
  // A refusing opener makes the task fail, so the caller learns that nothing was opened.
  openerAccepts_ = false;
  EXPECT_THROW(test::runTask(module().shareSheet()(QStringLiteral("x"), QStringLiteral("y"))), ShareSheetUnavailable);
}

TEST_F(SharingModuleTest, TheRoleComesFromTheProfile) {
  fk::installDataPlaneRoutes(nas_);
  EXPECT_EQ(test::runTask(module().currentRole()), QStringLiteral("admin"));
  // The client still holds the token from SetUp, so the next read has to fail with an ApiException
  // rather than return an old role.
  nas_.revokeTokens();
  EXPECT_THROW(test::runTask(module().currentRole()), ApiException);
}

TEST_F(SharingModuleTest, AlbumImportListsArePerKeyAndGoWhenUnwatched) {
  fk::installAlbumImportRoutes(nas_);
  {
    fk::AlbumImportState& st = fk::albumImportState(nas_);
    // The server's handlers read this state too, hence the mutex. The block ends before any
    // request is made, so the lock isn't held while a handler needs it.
    std::lock_guard lock(st.mutex);
    st.jobs.push_back({{"id", "a1"}, {"state", "running"}});
  }
  auto& family = module().albumImports();
  // The handles keep the lists alive, and two keys give two separate objects.
  auto first = family.watch(QStringLiteral("http://nas-a"));
  auto second = family.watch(QStringLiteral("http://nas-b"));
  ASSERT_TRUE(test::waitUntil([&] {
    return first->status() == AlbumImportsList::Status::ready && second->status() == AlbumImportsList::Status::ready;
  }));
  EXPECT_NE(first.get(), second.get());
  EXPECT_EQ(first->jobs().size(), 1);
  const int listed = nas_.server().requestCount("GET", "/api/v1/album-imports");
  // Two lists with one request each. The counter shows that the lists don't share an answer, even
  // though both ask the same server.
  EXPECT_EQ(listed, 2);

  {
    fk::AlbumImportState& st = fk::albumImportState(nas_);
    std::lock_guard lock(st.mutex);
    st.jobs.push_back({{"id", "a2"}});
  }
  // Both lists must read again: each had one job before and has to show two now.
  family.invalidateAll();
  ASSERT_TRUE(
      test::waitUntil([&] { return first && first->jobs().size() == 2 && second && second->jobs().size() == 2; }));

  // A list isn't necessarily disposed of within release() itself, so the event loop runs once
  // before the size is checked. Only the list still watched may remain.
  second.release();
  QCoreApplication::processEvents();
  EXPECT_EQ(family.size(), 1);

  {
    fk::AlbumImportState& st = fk::albumImportState(nas_);
    std::lock_guard lock(st.mutex);
    st.unsupported = true;
  }
  // The server now refuses the request. The status turns to failed with a message, while the two
  // jobs read earlier stay available.
  first->reload();
  ASSERT_TRUE(test::waitUntil([&] { return first->status() == AlbumImportsList::Status::failed; }));
  EXPECT_EQ(first->errorText(), QStringLiteral("This Larkspen needs an update to save albums."));
  EXPECT_EQ(first->jobs().size(), 2);  // the last list stays
}

TEST_F(SharingModuleTest, SignedInAndTheActiveNasName) {
  EXPECT_FALSE(module().albumImportSignedIn());
  signedIn_ = true;
  EXPECT_TRUE(module().albumImportSignedIn());
  EXPECT_EQ(module().albumImportActiveNasName(), std::nullopt);
  // Built in two steps to separate having an entry from having an active one: the entry alone
  // gives no name.
  AccountCard card;
  CardNasEntry entry;
  entry.deviceId = QStringLiteral("nas-1");
  entry.name = QStringLiteral("Studio NAS");
  // withEntry() returns the changed card, so the result has to be assigned back.
  card = card.withEntry(entry);
  card_ = card;
  EXPECT_EQ(module().albumImportActiveNasName(), std::nullopt);  // no active device
  // The id must equal the entry's deviceId; only this match turns the entry into the active NAS
  // whose name is returned.
  card_->activeDeviceId = QStringLiteral("nas-1");
  EXPECT_EQ(module().albumImportActiveNasName(), QStringLiteral("Studio NAS"));
}

}  // namespace
}  // namespace lk

/*
 * Runs the repository against a fake NAS over a real client and checks both sides: the recorded
 * requests, down to query and body text, and the parsed results. The fixture signs in an owner,
 * and some tests add a second client for the member Mia to see a share or a refusal from her side.
 * State is seeded under the fake's mutex or produced by earlier calls in the same test, so the
 * order of calls within a test matters. Coroutines are driven to their end by runTask, which also
 * lets their exceptions reach the test.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/api/api_exception.h"
#include "core/api/nas_dio.h"
#include "core/api/token_store.h"
#include "core/storage/memory_secure_storage.h"
#include "core/utils/json/json_read.h"
#include "fakes/acl_routes.h"
#include "fakes/fake_nas.h"
#include "fakes/public_share_routes.h"
#include "fakes/sharing_routes.h"
#include "features/sharing/sharing_repository.h"
#include "support/nas_test_client.h"
#include "support/test_support.h"
#include "support/virtual_timer_source.h"

namespace lk {
namespace {

namespace fk = fakes;

// The fake works with std::string and the repository with QString; this bridges the two for the
// user ids.
QString q(const std::string& text) { return QString::fromStdString(text); }

class SharingRepositoryTest : public ::testing::Test {
public:
  void SetUp() override {
    // The routes must be in place before a test calls the repository, as the fake answers from
    // them.
    fk::installSharingRoutes(nas_);
    fk::installPublicShareRoutes(nas_);
    fk::installAclRoutes(nas_);
    // The roles matter later: "owner" may create invite links, while "member" is refused with 403.
    me_ = nas_.addUser("me@example.test", "Me Myself", "owner").id;
    mia_ = nas_.addUser("mia@example.test", "Mia", "member").id;
    client_ = test::nasTestClient(nas_.baseUrl(), nas_.signIn(me_).accessToken, timers_);
  }
  void TearDown() override {
    // GoogleTest runs TearDown even after a failed SetUp, so the client may still be null here.
    if (client_) client_->close();
  }

  // Tests that write to this state hold its mutex, in a block that ends before the next request.
  fk::SharingState& state() { return fk::sharingState(nas_); }
  // Looks requests up by path without the query but returns the full target of the latest one, so
  // a test can compare the exact query string.
  std::string lastTarget(const std::string& method, const std::string& path) {
    const auto seen = nas_.server().requests(method, path);
    return seen.empty() ? std::string() : seen.back().target;
  }
  std::string lastBody(const std::string& method, const std::string& path) {
    const auto seen = nas_.server().requests(method, path);
    return seen.empty() ? std::string("<none>") : seen.back().body;
  }

  // Members are destroyed in reverse order, so the timers and the fake declared first outlive the
  // client and the repository that use them.
  test::VirtualTimerSource timers_;
  fk::FakeNas nas_;
  std::string me_;
  std::string mia_;
  std::shared_ptr<HttpClient> client_;
  // The lambdas capture this and read client_ when called, so it does not matter that the
  // repository is built before SetUp assigns the client.
  SharingRepository repo_{[this] { return client_; }, [this] { return timers_.now(); }};
};

TEST_F(SharingRepositoryTest, TrashPagesSendOnlyTheQueryTheyNeed) {
  {
    std::lock_guard lock(state().mutex);
    // Creates the ids t0 to t4, so the page checks below can tell which items they got.
    for (int i = 0; i < 5; ++i) state().trash.push_back({{"id", "t" + std::to_string(i)}, {"name", "n"}});
    state().keptCount = 2;
  }
  EXPECT_EQ(test::runTask(repo_.getTrashItems()).size(), 5);
  EXPECT_EQ(lastTarget("GET", "/api/v1/trash"), "/api/v1/trash");
  const QList<TrashItem> page = test::runTask(repo_.getTrashItems(2, 3));
  EXPECT_EQ(lastTarget("GET", "/api/v1/trash"), "/api/v1/trash?limit=2&offset=3");
  ASSERT_EQ(page.size(), 2);
  // Skipping three of the five items leaves t3 and t4, which also fills the limit of 2.
  EXPECT_EQ(page[0].id, QStringLiteral("t3"));
  // An explicit offset of 0 must look the same on the wire as no offset at all.
  test::runTask(repo_.getTrashItems(std::nullopt, 0));
  EXPECT_EQ(lastTarget("GET", "/api/v1/trash"), "/api/v1/trash");
  // The result is the seeded kept count of 2, although five items lie in the trash and the request
  // asks for one.
  EXPECT_EQ(test::runTask(repo_.getTrashKeptCount()), 2);
  EXPECT_EQ(lastTarget("GET", "/api/v1/trash"), "/api/v1/trash?limit=1");
}

TEST_F(SharingRepositoryTest, RestoreSendsABodyOnlyWithASealedName) {
  {
    std::lock_guard lock(state().mutex);
    state().trash = {{{"id", "a"}}, {{"id", "b"}}};
  }
  test::runTask(repo_.restoreFromTrash(QStringLiteral("a")));
  EXPECT_EQ(lastBody("POST", "/api/v1/trash/a/restore"), "");
  // An empty body alone would not prove the point; the missing Content-Type shows that no JSON
  // body was set at all.
  EXPECT_TRUE(nas_.server().requests("POST", "/api/v1/trash/a/restore").back().header("Content-Type").empty());
  test::runTask(repo_.restoreFromTrash(QStringLiteral("b"), QStringLiteral("c2VhbGVk")));
  EXPECT_EQ(lastBody("POST", "/api/v1/trash/b/restore"), R"({"sealed_name":"c2VhbGVk"})");
  test::runTask(repo_.emptyTrash());
  EXPECT_EQ(nas_.server().requestCount("DELETE", "/api/v1/trash"), 1);
}

TEST_F(SharingRepositoryTest, PublicLinksGoOutByteForByte) {
  PublicShareRequest plain;
  plain.fileId = QStringLiteral("f1");
  plain.fileName = QStringLiteral("Holiday.jpg");
  const PublicShareLink link = test::runTask(repo_.createPublicShare(plain));
  // Compared as raw text, so a changed key order or a null that disappears fails here, even where
  // the JSON would mean the same.
  EXPECT_EQ(lastBody("POST", "/api/v1/shares"),
            R"({"file_id":"f1","permission":"view","password":"","expires_at":null,"download_limit":null})");
  EXPECT_EQ(link.fileName, QStringLiteral("Holiday.jpg"));
  EXPECT_FALSE(link.hasPassword);
  EXPECT_FALSE(link.token.isEmpty());

  // Starts from the plain request, so the file stays the same and the new keys come from the
  // options set below.
  PublicShareRequest full = plain;
  full.permission = SharePermission::download;
  full.password = QStringLiteral("pw");
  // Microseconds since 1970 in UTC: 1,772,357,405 seconds are 2026-03-01 09:30:05, and the
  // remaining 123,456 are the six decimals expected in the body.
  full.expiresAt = CardTime::fromMicros(1'772'357'405'123'456LL);
  full.downloadLimit = 5;
  full.unlockTtlSeconds = 600;
  full.showBranding = true;
  full.watermark = true;
  full.photoSize = QStringLiteral("web");
  const PublicShareLink guarded = test::runTask(repo_.createPublicShare(full));
  EXPECT_EQ(lastBody("POST", "/api/v1/shares"),
            R"({"file_id":"f1","permission":"download","password":"pw","expires_at":"2026-03-01T09:30:05.123456Z",)"
            R"("download_limit":5,"unlock_ttl_seconds":600,"show_branding":true,"watermark":true,"photo_size":"web"})");
  EXPECT_TRUE(guarded.hasPassword);
  EXPECT_EQ(guarded.downloadLimit, 5);

  // The listing shows no password flag, whatever the NAS protects.
  const MyShares mine = test::runTask(repo_.listMyShares());
  ASSERT_EQ(mine.publicShares.size(), 2);
  // Index 1 is the second link, the one created with a password, and yet its flag is false.
  EXPECT_FALSE(mine.publicShares[1].hasPassword);
  EXPECT_EQ(mine.publicShares[1].permission, SharePermission::download);

  test::runTask(repo_.createPreviewLink(std::nullopt, QStringLiteral("f2")));
  EXPECT_EQ(lastBody("POST", "/api/v1/shares"),
            R"({"file_id":"f2","permission":"preview","password":"","expires_at":null,"download_limit":null})");

  test::runTask(repo_.revokePublicShare(guarded.id));
  EXPECT_EQ(test::runTask(repo_.listMyShares()).publicShares.size(), 2);  // the preview link joined, one went
}

TEST_F(SharingRepositoryTest, UserSharesAreNamedNasUserUntilTheNextListing) {
  const UserShare created = test::runTask(
      repo_.createUserShare(QStringLiteral("fold"), QStringLiteral("Trips"), UserSharePermission::edit, q(mia_)));
  EXPECT_EQ(lastBody("POST", "/api/v1/shares/user"),
            R"({"folder_id":"fold","shared_with":")" + mia_ + R"(","permission":"edit"})");
  // The name is a placeholder, as the call was given the member's id but no name; the listing a
  // few lines below supplies "Mia".
  EXPECT_EQ(created.sharedWith, (NasUser{q(mia_), QStringLiteral("Nas User")}));
  EXPECT_EQ(created.fileName, QStringLiteral("Trips"));
  const MyShares mine = test::runTask(repo_.listMyShares());
  ASSERT_EQ(mine.userShares.size(), 1);
  EXPECT_EQ(mine.userShares[0].sharedWith.displayName, QStringLiteral("Mia"));

  // Mia sees it shared by "Shared User".
  auto miaClient = test::nasTestClient(nas_.baseUrl(), nas_.signIn(mia_).accessToken, timers_);
  // No clock is passed here, so this repository falls back to the computer's time instead of the
  // virtual timers.
  SharingRepository asMia([miaClient] { return miaClient; });
  const QList<UserShare> withMia = test::runTask(asMia.getSharedWithMe());
  ASSERT_EQ(withMia.size(), 1);
  EXPECT_EQ(withMia[0].sharedBy, (NasUser{q(me_), QStringLiteral("Shared User")}));
  EXPECT_EQ(withMia[0].permission, UserSharePermission::edit);
  test::runTask(repo_.revokeUserShare(created.id));
  // The owner revoked the share through repo_, and Mia's own repository no longer sees it, so the
  // change really happened on the NAS side.
  EXPECT_TRUE(test::runTask(asMia.getSharedWithMe()).isEmpty());
  miaClient->close();
}

TEST_F(SharingRepositoryTest, AnEmptyAclAnswerIsTheSentEntry) {
  // The fault replaces the route's answer with a successful but empty object, so the fields of the
  // entry have to come from the sent values.
  fk::Fault fault;
  fault.status = 200;
  fault.body = "{}";
  nas_.server().setFault("PUT", "/api/v1/files/fold/acl", fault);
  const AclEntry entry = test::runTask(repo_.upsertFolderAcl(QStringLiteral("fold"), q(mia_), QStringLiteral("allow"),
                                                             QStringLiteral("deny"), QStringLiteral("inherit")));
  EXPECT_EQ(entry,
            (AclEntry{q(mia_), QString(), QStringLiteral("allow"), QStringLiteral("deny"), QStringLiteral("inherit")}));
  EXPECT_EQ(lastBody("PUT", "/api/v1/files/fold/acl"),
            R"({"user_id":")" + mia_ + R"(","read":"allow","write":"deny","manage":"inherit"})");
  // With the fault gone the ACL route answers itself, and the display name "Mia", which was never
  // sent, shows that the result now comes from the NAS.
  nas_.server().clearFaults();
  const AclEntry stored = test::runTask(repo_.upsertFolderAcl(QStringLiteral("fold"), q(mia_), QStringLiteral("deny"),
                                                              QStringLiteral("deny"), QStringLiteral("deny")));
  EXPECT_EQ(stored.displayName, QStringLiteral("Mia"));
  EXPECT_EQ(test::runTask(repo_.getFolderAcl(QStringLiteral("fold"))).size(), 1);
  // The two members are the users added in SetUp.
  EXPECT_EQ(test::runTask(repo_.members()).size(), 2);
}

TEST_F(SharingRepositoryTest, InvitesAndAnalytics) {
  const InviteLinkResult invite = test::runTask(repo_.createInviteLink(3, QStringLiteral("member"), 86400));
  EXPECT_EQ(lastBody("POST", "/api/v1/invites/link"), R"({"role":"member","max_uses":3,"ttl_seconds":86400})");
  EXPECT_EQ(invite.maxUses, 3);
  EXPECT_FALSE(invite.token.isEmpty());
  {
    std::lock_guard lock(state().mutex);
    // The space in the id is deliberate: it has to be escaped in the path and still find this
    // entry. The daily row has no date.
    state().analytics["l 1"] = {{"visits", 7}, {"daily", {{{"views", 2}}}}};
  }
  const ShareAnalytics analytics = test::runTask(repo_.analytics(QStringLiteral("l 1")));
  // The recorded requests are looked up by the route's pattern, while the target holds the encoded
  // path that was actually sent.
  EXPECT_EQ(lastTarget("GET", "/api/v1/shares/{id}/analytics"), "/api/v1/shares/l%201/analytics");
  EXPECT_EQ(analytics.visits, 7);
  ASSERT_EQ(analytics.daily.size(), 1);
  // A daily row without a date keeps a default CardTime and is not given the clock's time, so it
  // cannot pass for today's row.
  EXPECT_TRUE(analytics.daily[0].day.isIdenticalTo(CardTime()));
}

TEST_F(SharingRepositoryTest, FailuresKeepTheirKinds) {
  // A refusal of the NAS is an ApiException with its code and status.
  auto miaClient = test::nasTestClient(nas_.baseUrl(), nas_.signIn(mia_).accessToken, timers_);
  SharingRepository asMia([miaClient] { return miaClient; });
  try {
    test::runTask(asMia.createInviteLink(1, QStringLiteral("member"), 60));
    // Reached only if the call above does not throw; without it the test would pass silently.
    ADD_FAILURE() << "no failure";
  } catch (const ApiException& e) {
    EXPECT_EQ(e.code(), QStringLiteral("PERMISSION_DENIED"));
    EXPECT_EQ(e.status(), 403);
  }
  miaClient->close();
  // A wrongly typed answer is a type error, not an ApiException.
  {
    std::lock_guard lock(state().mutex);
    // The count is the string "3" where a number is expected; it must be rejected and not
    // converted.
    state().listingOverride = nlohmann::json{{"public_shares", {{{"download_count", "3"}}}}};
  }
  EXPECT_THROW(test::runTask(repo_.listMyShares()), JsonFormatError);
  // An id that no encoding keeps one segment never leaves.
  const int before = static_cast<int>(nas_.server().requests().size());
  EXPECT_THROW(test::runTask(repo_.revokePublicShare(QStringLiteral(".."))), ApiException);
  EXPECT_EQ(static_cast<int>(nas_.server().requests().size()), before);
  // The provider exists but returns null, which is how a missing connection looks to the
  // repository.
  SharingRepository offline([] { return std::shared_ptr<HttpClient>(); });
  try {
    test::runTask(offline.emptyTrash());
    ADD_FAILURE() << "no failure";
  } catch (const ApiException& e) {
    EXPECT_EQ(e.code(), QStringLiteral("RUNTIME_NOT_CONNECTED"));
  }
}

}  // namespace
}  // namespace lk

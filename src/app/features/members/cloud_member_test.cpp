/*
 * Checks the decoding of member answers from JSON text, then the life of CloudMemberLists against
 * a fake cloud server. The decode tests are plain calls on literals. The list tests seed the
 * server's state, trigger a read, wait until the key is no longer loading, and then compare the
 * phase, the list and the number of requests the server received.
 */
#include <gtest/gtest.h>

#include <QJsonDocument>

#include "core/api/cloud_api_client.h"
#include "fakes/cloud_routes.h"
#include "fakes/fake_cloud.h"
#include "features/members/cloud_member.h"
#include "features/members/cloud_member_lists.h"
#include "support/test_support.h"
#include "support/virtual_timer_source.h"

namespace lk {
namespace {

// Text that does not parse gives an empty object, which decodes to an empty list.
QJsonObject object(const char* json) { return QJsonDocument::fromJson(json).object(); }

// Keeps the list's order, so comparing the ids also checks the sorting.
QStringList idsOf(const CloudMemberList& list) {
  QStringList ids;
  for (const CloudMember& m : list.members) ids.append(m.userId);
  return ids;
}

// The decode steps, one member each.
TEST(CloudMemberDecode, EachEntryAsTheStepsSay) {
  struct Case {
    const char* name;
    const char* entry;  // the value under the id "user-1234" (9 characters)
    bool kept;
    const char* displayName;
    const char* joined;
  };
  // The time 1700000000000 is in milliseconds and falls on 2023-11-14 at 22:13:20 UTC. A bad name
  // or time costs only that field, while a bad role or status costs the whole member; rows not
  // kept never have their last two columns read.
  const Case cases[] = {
      {"named", R"({"role":"admin","status":"active","display_name":"Ada","joined_at":1700000000000})", true, "Ada",
       "Joined 2023-11-14"},
      {"no name: the id's first 8", R"({"role":"member","status":"active"})", true, "user-123", ""},
      {"blank name", R"({"role":"member","status":"active","display_name":"  "})", true, "user-123", ""},
      {"name not text", R"({"role":"member","status":"active","display_name":7})", true, "user-123", ""},
      {"time as text", R"({"role":"member","status":"active","joined_at":"1700000000000"})", true, "user-123", ""},
      {"time with a fraction", R"({"role":"member","status":"active","joined_at":1.5})", true, "user-123", ""},
      {"role not text", R"({"role":1,"status":"active"})", false, "", ""},
      {"no status", R"({"role":"member"})", false, "", ""},
      {"status not text", R"({"role":"member","status":null})", false, "", ""},
      {"not an object", R"("admin")", false, "", ""},
  };
  for (const Case& c : cases) {
    const QByteArray body = QByteArray(R"({"members":{"user-1234":)") + c.entry + "}}";
    const CloudMemberList list = decodeCloudMemberList(QJsonDocument::fromJson(body).object());
    // Stops the test on a wrong count, since the checks below index the first member.
    ASSERT_EQ(list.members.size(), c.kept ? 1 : 0) << c.name;
    if (!c.kept) continue;
    EXPECT_EQ(list.members[0].displayName, QString::fromUtf8(c.displayName)) << c.name;
    EXPECT_EQ(list.members[0].toVariant().value("joined").toString(), QString::fromUtf8(c.joined)) << c.name;
  }
  // An id of exactly 8 shows whole.
  EXPECT_EQ(decodeCloudMemberList(object(R"({"members":{"abcdefgh":{"role":"r","status":"s"}}})"))
                .members.value(0)
                .displayName,
            QStringLiteral("abcdefgh"));
  // Members that are not an object: an empty list.
  for (const char* body : {R"({})", R"({"members":[]})", R"({"members":"x"})"})
    EXPECT_TRUE(decodeCloudMemberList(object(body)).members.isEmpty()) << body;
}

// By join time (those without one last), then by name in code-unit order: "Zed"
// before "adam" (upper case first), never by locale.
TEST(CloudMemberDecode, SortsByJoinTimeThenNameInCodeUnits) {
  const CloudMemberList list = decodeCloudMemberList(object(R"({"members":{
      "u1":{"role":"member","status":"active","display_name":"adam"},
      "u2":{"role":"member","status":"active","display_name":"Zed"},
      "u3":{"role":"member","status":"active","display_name":"late","joined_at":1700000002000},
      "u4":{"role":"member","status":"active","display_name":"b","joined_at":1700000001000},
      "u5":{"role":"member","status":"active","display_name":"a","joined_at":1700000001000},
      "u6":{"role":"member","status":"active","display_name":"\u00e9mile"}}})"));
  // u5 and u4 share a time, so "a" goes before "b"; u3 joined one second later. The rest have no
  // time and go by first letter: Z is 0x5A, a is 0x61 and é is 0xE9.
  EXPECT_EQ(idsOf(list), (QStringList{"u5", "u4", "u3", "u2", "u1", "u6"}));
}

// Neither member has a name or a time, so both show their short ids and sort as u1, u2. The second
// differs only in letter case, which is enough to clear both flags while the status text passes
// through unchanged.
TEST(CloudMemberDecode, TheSheetsChipsReadTheExactTexts) {
  const CloudMemberList list = decodeCloudMemberList(object(R"({"members":{
      "u1":{"role":"admin","status":"active"},
      "u2":{"role":"Admin","status":"Active"}}})"));
  ASSERT_EQ(list.members.size(), 2);
  EXPECT_TRUE(list.members[0].toVariant().value("isAdmin").toBool());
  EXPECT_TRUE(list.members[0].toVariant().value("isActive").toBool());
  EXPECT_FALSE(list.members[1].toVariant().value("isAdmin").toBool());
  EXPECT_FALSE(list.members[1].toVariant().value("isActive").toBool());
  EXPECT_EQ(list.members[1].toVariant().value("status").toString(), QStringLiteral("Active"));
}

// The lists against the fake cloud.
class CloudMemberListsTest : public ::testing::Test {
protected:
  // The order matters: the token and the seeded member both need the user's id. The lists exist
  // already, but they ask for client_ only when a read starts, so setting it here is early enough.
  void SetUp() override {
    fakes::installCloudRoutes(cloud_);
    uid_ = cloud_.addUser("a@example.com").uid;
    token_ = QString::fromStdString(cloud_.issueIdToken(uid_));
    client_ = makeClient();
    seed("nas-1", {{uid_, {{"role", "admin"}, {"status", "active"}, {"display_name", "Ada"}}}});
  }
  // The lists go first, while the cloud, timers and client they used still exist; events left over
  // then run before the fixture is destroyed.
  void TearDown() override {
    lists_.reset();
    test::drainEvents();
  }
  // The token callback captures the fixture and reads token_ at each call.
  std::shared_ptr<CloudApiClient> makeClient() {
    return CloudApiClient::create(
        QString::fromStdString(cloud_.baseUrl()), [this] { return token(); }, timers_, [] {});
  }
  QCoro::Task<std::optional<QString>> token() {
    const std::optional<QString> copy = token_;
    co_return copy;
  }
  // Replaces all members under the key rather than adding to them.
  void seed(const std::string& key, nlohmann::json members) {
    cloud_.withState([&](fakes::CloudState& s) { s.members[key] = {{"members", std::move(members)}}; });
  }
  // Counts the requests for all keys together since the server started, so tests compare running
  // totals.
  int gets() const { return cloud_.server().requestCount("GET", "/v1/registry/{key}/members"); }
  // Passes at once when no read is running, so it shows nothing unless a read was triggered just
  // before. A timeout fails the test but returns only from this helper.
  void settle(const QString& key) {
    ASSERT_TRUE(test::waitUntil([&] { return !lists_->loading(key); }));
  }

  // Members are destroyed in reverse order, so the cloud and the timers outlast the client and the
  // lists that use them.
  fakes::FakeCloud cloud_;
  test::VirtualTimerSource timers_;
  std::string uid_;
  std::optional<QString> token_;
  std::shared_ptr<CloudApiClient> client_;
  std::unique_ptr<CloudMemberLists> lists_ = std::make_unique<CloudMemberLists>([this] { return client_; });
};

// Fetched at the first opening, kept after; a members event reads again only while
// a sheet for the key is shown.
TEST_F(CloudMemberListsTest, FetchedOnceAndAgainOnlyForEventsWhileShown) {
  // A key that was never opened also reports "loading", though no request has been sent.
  EXPECT_EQ(lists_->stateFor("nas-1", 0).value("phase"), QStringLiteral("loading"));
  lists_->sheetShown("nas-1");
  settle("nas-1");
  EXPECT_EQ(gets(), 1);
  EXPECT_EQ(lists_->stateFor("nas-1", 0).value("phase"), QStringLiteral("members"));
  EXPECT_EQ(idsOf(*lists_->list("nas-1")), QStringList{QString::fromStdString(uid_)});

  // The second member makes the new answer distinguishable from the kept one.
  seed("nas-1", {{uid_, {{"role", "admin"}, {"status", "active"}}}, {"zz", {{"role", "member"}, {"status", "x"}}}});
  lists_->membersEvent();
  settle("nas-1");
  EXPECT_EQ(gets(), 2);
  EXPECT_EQ(lists_->list("nas-1")->members.size(), 2);

  lists_->sheetHidden("nas-1");
  lists_->membersEvent();
  // settle would return at once here, as nothing is loading; draining gives an unwanted read the
  // chance to show up in the count.
  test::drainEvents();
  EXPECT_EQ(gets(), 2);  // closed: no read
  lists_->sheetShown("nas-1");
  test::drainEvents();
  EXPECT_EQ(gets(), 2);  // reopened: the kept list
  EXPECT_EQ(lists_->list("nas-1")->members.size(), 2);

  // A replaced client reads again, at once for the sheet on screen.
  client_ = makeClient();
  // The provider must already give the new client at this point, because the refetch asks for it
  // straight away.
  lists_->clientReplaced();
  settle("nas-1");
  EXPECT_EQ(gets(), 3);
}

TEST_F(CloudMemberListsTest, ForbiddenFailedOrEmpty) {
  // This key exists but its only member is someone else, so the user is refused; "missing" is not
  // seeded at all. Both end as a finished read without a list.
  seed("not-mine", nlohmann::json::object({{"someone", {{"role", "admin"}, {"status", "active"}}}}));
  for (const char* key : {"not-mine", "missing"}) {
    lists_->sheetShown(key);
    settle(key);
  }
  EXPECT_EQ(lists_->stateFor("not-mine", 0).value("phase"), QStringLiteral("unavailable"));  // 403
  EXPECT_EQ(lists_->stateFor("missing", 0).value("phase"), QStringLiteral("unavailable"));   // 404
  // Set after the two reads above so that they get the server's own answers. A successful body
  // without "members" decodes to an empty list, which is a different phase from a failed read.
  cloud_.server().setFault("GET", "/v1/registry/{key}/members", {.status = 200, .body = "{}"});
  lists_->sheetShown("fresh");
  settle("fresh");
  EXPECT_EQ(lists_->stateFor("fresh", 0).value("phase"), QStringLiteral("empty"));
}

// A registry key from a NAS is one path segment: it reaches no other endpoint.
TEST_F(CloudMemberListsTest, TheKeyIsOnePathSegment) {
  // Unescaped, the slashes would add segments, the question mark would start a query and the hash
  // would cut off the rest. The entry is still looked up by the raw key.
  lists_->sheetShown("a/../b?c#d");
  settle("a/../b?c#d");
  ASSERT_EQ(gets(), 1);
  // The dots stay as they are: with the slashes escaped, they are no longer a segment of their own
  // and cannot step up a level.
  EXPECT_EQ(cloud_.server().requests().back().path, "/v1/registry/a%2F..%2Fb%3Fc%23d/members");
}

}  // namespace
}  // namespace lk

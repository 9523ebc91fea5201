/*
 * Runs CloudApiClient against a fake cloud service and checks both sides of an exchange: the
 * request the server recorded and the result or exception the caller got. The Cloud fixture adds a
 * user, and its token source reads fields that a test can change between calls. A test either lets
 * the fake's routes answer from their own state or lays a fault over a route to dictate status and
 * body. The account deletion tests wait for the sign-out counter, because the client finishes a
 * deletion apart from the call that noticed it. Timeouts run on virtual time.
 */
#include "core/api/cloud_api_client.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include "core/utils/app_config.h"
#include "fakes/cloud_routes.h"
#include "fakes/fake_cloud.h"
#include "support/test_support.h"

namespace lk {
namespace {

using fakes::FakeCloud;
using fakes::Fault;

QJsonObject object(const char* json) { return QJsonDocument::fromJson(json).object(); }

// client is declared last and so destroyed first, which keeps timers alive for as long as the
// client may use it.
struct Cloud : ::testing::Test {
  FakeCloud cloud;
  test::VirtualTimerSource timers;
  std::string uid;
  std::optional<QString> token;
  bool tokenFails = false;
  int signOuts = 0;
  std::shared_ptr<CloudApiClient> client;

  void SetUp() override {
    fakes::installCloudRoutes(cloud);
    uid = cloud.addUser("a@example.com").uid;
    token = QString::fromStdString(cloud.issueIdToken(uid));
    // The source is asked again for each operation, so a change to token or tokenFails affects the
    // next call without a new client. signOuts counts runs of the deletion callback.
    client = CloudApiClient::create(
        QString::fromStdString(cloud.baseUrl()), [this]() { return idToken(); }, timers, [this] { ++signOuts; });
  }

  // As a coroutine it does not throw at the call: the error is kept in the task and comes out
  // where the client awaits it.
  QCoro::Task<std::optional<QString>> idToken() {
    if (tokenFails) throw std::runtime_error("identity SDK failed");
    const std::optional<QString> copy = token;
    co_return copy;
  }

  // Puts a fixed answer in place of the route's own. With times 1 it serves one request and the
  // route then works again, which the test of a retried deletion depends on.
  void fault(const char* method, const char* path, int status, std::string body, int times = -1) {
    cloud.server().setFault(method, path, Fault{.status = status, .body = std::move(body), .times = times});
  }
  // Counts requests to any route, so 0 shows that nothing left the client.
  int sent() { return static_cast<int>(cloud.server().requests().size()); }
  template <typename T>
  auto run(QCoro::Task<T> task) {
    return test::runTask(std::move(task));
  }
};

// Returns a copy of the exception so a test can look at its status or keys. The handler also takes
// types derived from E, so asking for CloudApiException does not prove the exact type.
template <typename E, typename F>
E expectThrows(F&& f) {
  try {
    f();
  } catch (const E& e) {
    return e;
  } catch (const std::exception& e) {
    ADD_FAILURE() << "other failure: " << e.what();
    throw;
  }
  ADD_FAILURE() << "nothing thrown";
  // There is no E to return, so the test has to be left by an exception; ADD_FAILURE alone would
  // let it run on.
  throw std::logic_error("nothing thrown");
}

// The second server holds a valid card, so a followed redirect would show as ok. The first server
// must have received the token and the second no request at all.
TEST_F(Cloud, TheIdTokenNeverReachesAnotherOrigin) {
  fakes::FakeHttpServer elsewhere;
  elsewhere.route("GET", "/v1/account-card", [](const fakes::HttpRequest&) {
    return fakes::HttpResponse::json(200, {{"doc", nlohmann::json::object()}, {"version", 1}});
  });
  cloud.server().route("GET", "/v1/account-card", [&](const fakes::HttpRequest&) {
    return fakes::HttpResponse::empty(302).withHeader("Location", elsewhere.baseUrl() + "/v1/account-card");
  });
  EXPECT_EQ(run(client->getAccountCard()).status, CloudReadStatus::failed);
  EXPECT_EQ(cloud.server().requests("GET", "/v1/account-card").at(0).bearerToken(), token->toStdString());
  EXPECT_EQ(elsewhere.requestCount("*", "*"), 0);
}

// Follows one card through its versions: created as 1, a second create refused, replaced with
// If-Match 1 to give 2, then a write still naming 1 refused. The last read shows that the refused
// write changed nothing.
TEST_F(Cloud, AccountCardRoundTripWithVersionPreconditions) {
  EXPECT_EQ(run(client->getAccountCard()).status, CloudReadStatus::notFound);
  const QByteArray doc = R"({"schema":2,"nases":{}})";
  EXPECT_EQ(run(client->putAccountCard(doc, std::nullopt, true)), (CardWriteResult{CardWriteStatus::ok, 1}));
  EXPECT_EQ(run(client->putAccountCard(doc, std::nullopt, true)).status, CardWriteStatus::alreadyExists);
  const CardResult read = run(client->getAccountCard());
  EXPECT_EQ(read, (CardResult{CloudReadStatus::ok, doc, 1}));
  EXPECT_EQ(run(client->putAccountCard(R"({"schema":2,"n":1})", 1, false)), (CardWriteResult{CardWriteStatus::ok, 2}));
  EXPECT_EQ(run(client->putAccountCard(doc, 1, false)).status, CardWriteStatus::preconditionFailed);
  EXPECT_EQ(run(client->getAccountCard()).doc, QByteArray(R"({"schema":2,"n":1})"));
}

TEST_F(Cloud, TheCardTravelsInDocumentOrderBothWays) {
  // Keys out of alphabetical order at every level: the document is sent as it
  // stands and read back as the cloud lists it.
  const QByteArray doc = R"({"schema":2,"nases":{"zeta":{"role":"admin","name":"Z"},"alpha":{},"mid":{}}})";
  ASSERT_EQ(run(client->putAccountCard(doc, std::nullopt, true)).status, CardWriteStatus::ok);
  // Compares the raw request text. A detour through QJsonObject would sort the names to alpha,
  // mid, zeta and fail here.
  EXPECT_EQ(cloud.server().requests("PUT", "/v1/account-card").at(0).body, doc.toStdString());
  EXPECT_EQ(run(client->getAccountCard()).doc, doc);
  // version now comes before doc, and keys are out of order down to the nested object, so the text
  // has to be cut from the body and not rebuilt.
  fault("GET", "/v1/account-card", 200, R"({"version":4,"doc":{"b":[1,{"y":0,"x":1}],"a":null}})");
  EXPECT_EQ(run(client->getAccountCard()), (CardResult{CloudReadStatus::ok, R"({"b":[1,{"y":0,"x":1}],"a":null})", 4}));
}

// Only the first write has to succeed, as the card stands at version 7. The other two are made for
// their headers, and their results are ignored.
TEST_F(Cloud, PutSendsTheVersionHeadersItIsGiven) {
  cloud.withState([&](fakes::CloudState& s) { s.cards[uid] = {nlohmann::ordered_json::object(), 7}; });
  EXPECT_EQ(run(client->putAccountCard("{}", 7, false)).status, CardWriteStatus::ok);
  run(client->putAccountCard("{}", std::nullopt, true));
  run(client->putAccountCard("{}", std::nullopt, false));
  const auto puts = cloud.server().requests("PUT", "/v1/account-card");
  ASSERT_EQ(puts.size(), 3u);
  // The quotes are part of the header value.
  EXPECT_EQ(puts[0].header("If-Match"), "\"7\"");
  EXPECT_FALSE(puts[0].hasHeader("If-None-Match"));
  EXPECT_FALSE(puts[1].hasHeader("If-Match"));
  EXPECT_EQ(puts[1].header("If-None-Match"), "*");
  EXPECT_FALSE(puts[2].hasHeader("If-Match"));
  EXPECT_FALSE(puts[2].hasHeader("If-None-Match"));
  for (const auto& put : puts) EXPECT_EQ(put.header("Authorization"), "Bearer " + token->toStdString());
}

// Each row puts one answer through both the read and the write, because a status can mean
// different things to them: 401 is permissionDenied for the read and failed for the write.
TEST_F(Cloud, CardAnswersMapToResults) {
  struct Case {
    int status;
    const char* body;
    CloudReadStatus read;
    CardWriteStatus write;
    // Set only where the body has an integer version and the write succeeds: with an array as doc
    // the read fails, yet the write takes 7 from the same body.
    std::optional<qint64> writtenVersion = std::nullopt;
  };
  // The 409 and 413 rows carry the same code. putAccountCard() tests for 409 before the code and
  // gives alreadyExists; 413 has no branch of its own, so the code decides.
  const Case cases[] = {
      {200, R"({"doc":{},"version":"7"})", CloudReadStatus::failed, CardWriteStatus::ok},
      {200, R"({"doc":{},"version":7.5})", CloudReadStatus::failed, CardWriteStatus::ok},
      {200, R"({"doc":[],"version":7})", CloudReadStatus::failed, CardWriteStatus::ok, 7},
      {200, R"([1])", CloudReadStatus::failed, CardWriteStatus::ok},
      {401, R"({"code":"UNAUTHENTICATED"})", CloudReadStatus::permissionDenied, CardWriteStatus::failed},
      {403, R"({})", CloudReadStatus::permissionDenied, CardWriteStatus::failed},
      {404, R"({})", CloudReadStatus::notFound, CardWriteStatus::failed},
      {409, R"({"code":"AVATAR_TOO_LARGE"})", CloudReadStatus::failed, CardWriteStatus::alreadyExists},
      {412, R"({})", CloudReadStatus::failed, CardWriteStatus::preconditionFailed},
      {413, R"({"code":"AVATAR_TOO_LARGE"})", CloudReadStatus::failed, CardWriteStatus::avatarTooLarge},
      {500, R"({"code":"INTERNAL"})", CloudReadStatus::failed, CardWriteStatus::failed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
    fault("GET", "/v1/account-card", c.status, c.body);
    fault("PUT", "/v1/account-card", c.status, c.body);
    EXPECT_EQ(run(client->getAccountCard()).status, c.read);
    const CardWriteResult written = run(client->putAccountCard("{}", 3, false));
    EXPECT_EQ(written.status, c.write);
    EXPECT_EQ(written.version, c.writtenVersion);
  }
}

TEST_F(Cloud, AvatarTooLargeFromTheService) {
  // The avatar has 13 characters against this limit of 10, so the refusal comes from the route
  // itself and not from a prepared fault.
  fakes::cloudRoutes(cloud).maxAvatarLength = 10;
  EXPECT_EQ(run(client->putAccountCard(R"({"profile":{"avatar_b64":"0123456789abc"}})", std::nullopt, true)).status,
            CardWriteStatus::avatarTooLarge);
}

// Only the card read tells the two passes apart; the other calls end the same way in both. The
// exceptions have no status, as there was no answer to take one from.
TEST_F(Cloud, MissingOrFailingTokenStopsBeforeSending) {
  for (const bool fails : {false, true}) {
    SCOPED_TRACE(fails ? "token source fails" : "no token");
    // In the failing pass the token has a value that is never returned, because idToken() throws
    // first.
    token = fails ? std::optional<QString>("unused") : std::optional<QString>("");
    tokenFails = fails;
    EXPECT_EQ(run(client->getAccountCard()).status,
              fails ? CloudReadStatus::failed : CloudReadStatus::permissionDenied);
    EXPECT_EQ(run(client->putAccountCard("{}", 1, false)).status, CardWriteStatus::failed);
    EXPECT_EQ(run(client->getMembers("k")).status, MembersStatus::failed);
    EXPECT_EQ(run(client->getTombstone("k")), std::nullopt);
    EXPECT_EQ(expectThrows<CloudApiException>([&] { run(client->deleteAccount({})); }).status(), std::nullopt);
    EXPECT_EQ(expectThrows<CloudApiException>([&] { run(client->deletionPreview()); }).status(), std::nullopt);
    EXPECT_EQ(expectThrows<CloudApiException>([&] { run(client->getRecoveryHalf("e")); }).status(), std::nullopt);
    EXPECT_EQ(expectThrows<CloudApiException>([&] { run(client->deleteRevocation("k", "r")); }).toString(),
              "CloudApiException(null)");
  }
  // Checked after both passes: none of the sixteen calls reached the server.
  EXPECT_EQ(sent(), 0);
}

TEST_F(Cloud, RegistryMembersTombstoneAndRevocations) {
  // The user is a member of nas/1 but not of other, which is why the second ends as forbidden. The
  // slash in the first key puts the path encoding to the test.
  cloud.withState([&](fakes::CloudState& s) {
    nlohmann::json own = nlohmann::json::object();
    own[uid] = {{"role", "owner"}, {"status", "active"}};
    s.members["nas/1"] = {{"members", own}};
    s.members["other"] = {{"members", nlohmann::json::object()}};
    s.tombstones["nas/1"] = {{"kind", "reset"}};
  });
  const MembersResult members = run(client->getMembers("nas/1"));
  EXPECT_EQ(members.status, MembersStatus::ok);
  EXPECT_EQ(members.members.value("members").toObject().keys(), QStringList{QString::fromStdString(uid)});
  EXPECT_EQ(cloud.server().requests().back().path, "/v1/registry/nas%2F1/members") << "the key is one segment";
  EXPECT_EQ(run(client->getMembers("other")).status, MembersStatus::forbidden);
  EXPECT_EQ(run(client->getMembers("missing")).status, MembersStatus::failed);
  EXPECT_EQ(run(client->getTombstone("nas/1")), object(R"({"kind":"reset"})"));
  EXPECT_EQ(run(client->getTombstone("missing")), std::nullopt);
  // A 200 whose body is an array and not an object: getTombstone() gives none and getMembers()
  // gives failed.
  fault("GET", "/v1/registry/{key}/tombstone", 200, "[1]");
  fault("GET", "/v1/registry/{key}/members", 200, "[1]");
  EXPECT_EQ(run(client->getTombstone("nas/1")), std::nullopt);
  EXPECT_EQ(run(client->getMembers("nas/1")).status, MembersStatus::failed);

  // 180 days are 15552000000 ms, so 1700000000123 becomes 1715552000123. The body is compared as
  // text, which fixes the key order too.
  const QDateTime requested = QDateTime::fromMSecsSinceEpoch(1700000000123, Qt::UTC);
  run(client->putRevocation("nas/1", requested.addDays(180), requested));
  EXPECT_EQ(cloud.server().requests("PUT", "/v1/registry/{key}/revocations/me").back().body,
            R"({"requested_at":1700000000123,"expires_at":1715552000123})");
  EXPECT_EQ(cloud.withState([&](fakes::CloudState& s) { return s.revocations["nas/1"].count(uid); }), 1u);
  // putRevocation() leaves notFoundIsDone false, so here a 404 is a failure, unlike in the
  // repeated delete below.
  EXPECT_EQ(
      expectThrows<CloudApiException>([&] { run(client->putRevocation("missing", requested, requested)); }).status(),
      404);
  run(client->deleteRevocation("nas/1", QString::fromStdString(uid)));
  EXPECT_EQ(cloud.withState([&](fakes::CloudState& s) { return s.revocations["nas/1"].count(uid); }), 0u);
  EXPECT_NO_THROW(run(client->deleteRevocation("nas/1", QString::fromStdString(uid)))) << "404 counts as done";
}

TEST_F(Cloud, RecoveryHalves) {
  const RecoveryHalf half{"esc-1", "rk-secret", QDateTime::fromMSecsSinceEpoch(1700000000456, Qt::UTC)};
  EXPECT_EQ(run(client->getRecoveryHalf("esc-1")), std::nullopt);
  run(client->putRecoveryHalf("esc-1", half));
  // Compared as text, so the key order counts; sorted keys would put created_at first.
  EXPECT_EQ(cloud.server().requests("PUT", "/v1/e2ee-recovery/{id}").back().body,
            R"({"escrow_id":"esc-1","rk_cloud":"rk-secret","created_at":1700000000456})");
  EXPECT_EQ(run(client->getRecoveryHalf("esc-1")), half);
  run(client->deleteRecoveryHalf("esc-1"));
  EXPECT_EQ(expectThrows<CloudApiException>([&] { run(client->deleteRecoveryHalf("esc-1")); }).status(), 404);
  EXPECT_NO_THROW(run(client->deleteRecoveryHalf("esc-1", true))) << "404 counts as done when asked";

  // From here the fake refuses this user's recovery calls. The first of them shows that
  // notFoundIsDone does not excuse a 403.
  fakes::cloudRoutes(cloud).phoneReauthRequired.insert(uid);
  expectThrows<PhoneReauthRequired>([&] { run(client->deleteRecoveryHalf("esc-1", true)); });
  expectThrows<PhoneReauthRequired>([&] { run(client->getRecoveryHalf("esc-1")); });
  expectThrows<PhoneReauthRequired>([&] { run(client->putRecoveryHalf("esc-1", half)); });
  expectThrows<PhoneReauthRequired>([&] { run(client->deleteRecoveryHalf("esc-1")); });

  // The user is still on that list, but the fault answers in place of the route. A 403 with
  // another code has to keep its status in a CloudApiException.
  fault("GET", "/v1/e2ee-recovery/{id}", 403, R"({"code":"PERMISSION_DENIED"})", 1);
  const CloudApiException other = expectThrows<CloudApiException>([&] { run(client->getRecoveryHalf("e")); });
  EXPECT_EQ(other.status(), 403);
  EXPECT_EQ(other.toString(), "CloudApiException(403)");
  // created_at is text here, so recoveryHalf() refuses the body and the exception carries the 200
  // of the answer.
  fault("GET", "/v1/e2ee-recovery/{id}", 200, R"({"escrow_id":"e","rk_cloud":"r","created_at":"1700000000456"})", 1);
  EXPECT_EQ(expectThrows<CloudApiException>([&] { run(client->getRecoveryHalf("e")); }).status(), 200);
}

TEST_F(Cloud, DeletionPreviewAndAccountDeletion) {
  // The outcome of k3 is one the client does not know; it has to read as removed and not spoil the
  // list.
  fakes::cloudRoutes(cloud).previewEntries[uid] = nlohmann::json::parse(R"([
      {"registryKey":"k1","nasName":"Home","outcome":"promote_then_remove","successorName":"Bo"},
      {"registryKey":"k2","nasName":"Office","outcome":"unclaim"},
      {"registryKey":"k3","nasName":"Old","outcome":"something new"}])");
  const QList<DeletionPreviewEntry> preview = run(client->deletionPreview());
  EXPECT_EQ(preview, (QList<DeletionPreviewEntry>{{"k1", "Home", DeletionOutcome::promoteThenRemove, QString("Bo")},
                                                  {"k2", "Office", DeletionOutcome::unclaim, std::nullopt},
                                                  {"k3", "Old", DeletionOutcome::removed, std::nullopt}}));

  // k2 and k3 are both left out of the choices, yet only k2, the unclaim entry, comes back as
  // needing one.
  const auto choice = expectThrows<ChoiceRequiredException>([&] {
    run(client->deleteAccount({{"k1", PoolChoice::keep}}));
  });
  EXPECT_EQ(choice.registryKeys(), (QStringList{"k2"})) << "only a NAS going back to unclaimed needs a choice";
  EXPECT_EQ(choice.status(), 400);

  // The choices are complete now, so the refusal is due to this list alone; once it is cleared,
  // the same call goes through.
  fakes::cloudRoutes(cloud).reauthRequired.insert(uid);
  expectThrows<ReauthRequiredException>([&] {
    run(client->deleteAccount({{"k1", PoolChoice::keep}, {"k2", PoolChoice::delete_}, {"k3", PoolChoice::keep}}));
  });
  fakes::cloudRoutes(cloud).reauthRequired.clear();
  run(client->deleteAccount({{"k1", PoolChoice::keep}, {"k2", PoolChoice::delete_}, {"k3", PoolChoice::keep}}));
  EXPECT_EQ(fakes::cloudRoutes(cloud).deletedWithChoices[uid],
            nlohmann::json::parse(R"({"k1":"keep","k2":"delete","k3":"keep"})"));
}

TEST_F(Cloud, MalformedDeletionAnswers) {
  fault("DELETE", "/v1/account", 400, R"({"code":"CHOICE_REQUIRED","registryKeys":["a",7,"b"]})", 1);
  EXPECT_EQ(expectThrows<ChoiceRequiredException>([&] { run(client->deleteAccount({})); }).registryKeys(),
            (QStringList{"a", "b"}));
  // The keys come as text, not as a list. The exception type has to stay the same, with no keys in
  // it.
  fault("DELETE", "/v1/account", 400, R"({"code":"CHOICE_REQUIRED","registryKeys":"a"})", 1);
  EXPECT_TRUE(expectThrows<ChoiceRequiredException>([&] { run(client->deleteAccount({})); }).registryKeys().isEmpty());
  fault("DELETE", "/v1/account", 401, R"({"code":"TOKEN_EXPIRED"})", 1);
  EXPECT_EQ(expectThrows<CloudApiException>([&] { run(client->deleteAccount({})); }).status(), 401);

  // A wrong list name, an entry without registryKey, an entry that is no object, and an error
  // status. The first three throw with 200, because the status reported is the answer's even when
  // its body is at fault.
  const std::pair<int, const char*> previews[] = {
      {200, R"({"items":[]})"}, {200, R"({"entries":[{"nasName":"x"}]})"}, {200, R"({"entries":[3]})"}, {500, "{}"}};
  for (const auto& [status, body] : previews) {
    fault("GET", "/v1/account/deletion-preview", status, body, 1);
    EXPECT_EQ(expectThrows<CloudApiException>([&] { run(client->deletionPreview()); }).status(), status) << body;
  }
}

// Three calls are started before the test waits for any, so their ACCOUNT_DELETED answers can
// overlap. The first one handled starts the DELETE; the others find finishing_ set or the counter
// already raised from 0 to 1.
TEST_F(Cloud, AccountDeletedFinishesTheDeletionOnceAndSignsOutOnce) {
  cloud.withState([&](fakes::CloudState& s) { s.users[uid].deleted = true; });
  test::Started<CardResult> a(client->getAccountCard());
  test::Started<MembersResult> b(client->getMembers("k"));
  test::Started<CardWriteResult> c(client->putAccountCard("{}", 1, false));
  ASSERT_TRUE(test::waitUntil([&] { return a.done() && b.done() && c.done(); }));
  // Each caller gets its own 401 outcome.
  EXPECT_EQ(a.result().status, CloudReadStatus::permissionDenied);
  EXPECT_EQ(b.result().status, MembersStatus::failed);
  EXPECT_EQ(c.result().status, CardWriteStatus::failed);
  ASSERT_TRUE(test::waitUntil([&] { return signOuts == 1; }));
  const auto deletes = cloud.server().requests("DELETE", "/v1/account");
  ASSERT_EQ(deletes.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(deletes[0].body), nlohmann::json::parse(R"({"choices":{}})"));
  // Needs no further wait: the callback and the clearing of finishing_ run in one stretch with no
  // await between them.
  EXPECT_FALSE(client->finishingDeletion());
  // Gives a second run, had one been started, the chance to show before the count is checked
  // again.
  test::drainEvents();
  EXPECT_EQ(signOuts, 1);
}

// Covers what finishing_ cannot catch, as the flag is already cleared when the held answer comes
// in. The members request left with the count at 0 and returns to find 1, so it starts nothing.
TEST_F(Cloud, AnswerArrivingAfterTheFinishedDeletionStartsNoOther) {
  cloud.withState([&](fakes::CloudState& s) { s.users[uid].deleted = true; });
  cloud.server().setFault("GET", "/v1/registry/{key}/members", Fault{.hold = true, .times = 1});
  test::Started<MembersResult> late(client->getMembers("k"));
  // The request must be at the server before the deletion begins. Sent later, it would start with
  // the count at 1 and prove nothing.
  ASSERT_TRUE(test::waitUntil([&] { return cloud.server().heldCount("GET", "/v1/registry/{key}/members") == 1; }));
  EXPECT_EQ(run(client->getAccountCard()).status, CloudReadStatus::permissionDenied);
  ASSERT_TRUE(test::waitUntil([&] { return signOuts == 1; }));
  cloud.server().release("GET", "/v1/registry/{key}/members");
  ASSERT_TRUE(test::waitUntil([&] { return late.done(); }));
  EXPECT_EQ(late.result().status, MembersStatus::failed);
  test::drainEvents();
  EXPECT_FALSE(client->finishingDeletion());
  EXPECT_EQ(cloud.server().requestCount("DELETE", "/v1/account"), 1);
  EXPECT_EQ(signOuts, 1);
}

// The first DELETE fails with 500, so finishDeletion() clears finishing_ without raising the
// count. The 401 to the tombstone call can then start a second DELETE, which reaches the regular
// route and signs out.
TEST_F(Cloud, FailedDeletionKeepsTheUserSignedInAndTheNextAnswerRetries) {
  cloud.withState([&](fakes::CloudState& s) { s.users[uid].deleted = true; });
  fault("DELETE", "/v1/account", 500, R"({"code":"INTERNAL"})", 1);
  EXPECT_EQ(run(client->getAccountCard()).status, CloudReadStatus::permissionDenied);
  // The server can count the DELETE before the client has handled its answer, so the test waits
  // for the flag as well.
  ASSERT_TRUE(test::waitUntil(
      [&] { return cloud.server().requestCount("DELETE", "/v1/account") == 1 && !client->finishingDeletion(); }));
  test::drainEvents();
  EXPECT_EQ(signOuts, 0);

  EXPECT_EQ(run(client->getTombstone("k")), std::nullopt);
  ASSERT_TRUE(test::waitUntil([&] { return signOuts == 1; }));
  EXPECT_EQ(cloud.server().requestCount("DELETE", "/v1/account"), 2);
}

// With no response send() returns nothing, and the exception has an empty status, which sets it
// apart from a refusal by the service.
TEST_F(Cloud, NoAnswerIsATransportFailure) {
  auto unreachable = CloudApiClient::create(
      QString::fromStdString("http://127.0.0.1:" + std::to_string(fakes::closedLoopbackPort())),
      [this]() { return idToken(); }, timers);
  EXPECT_EQ(run(unreachable->getAccountCard()).status, CloudReadStatus::failed);
  EXPECT_EQ(run(unreachable->putAccountCard("{}", 1, false)).status, CardWriteStatus::failed);
  EXPECT_EQ(run(unreachable->getTombstone("k")), std::nullopt);
  EXPECT_EQ(expectThrows<CloudApiException>([&] { run(unreachable->deleteAccount({})); }).status(), std::nullopt);
}

// The time passed equals the receive limit of 20000 ms and not the connect limit of 10000, so it
// is the wait for an answer that ends the call. Virtual time makes an exact comparison possible.
TEST_F(Cloud, SilentServiceTimesOutAfterTwentySeconds) {
  fakes::SilentListener silent;
  auto slow = CloudApiClient::create(
      QString::fromStdString(silent.baseUrl()), [this]() { return idToken(); }, timers);
  const qint64 start = timers.monotonicMs();
  EXPECT_EQ(test::runTaskVirtual(slow->getAccountCard(), timers).status, CloudReadStatus::failed);
  EXPECT_EQ(timers.monotonicMs() - start, CloudApiClient::kReceiveTimeoutMs);
}

TEST(InertCloud, AnswersTheMissingTokenOutcomesWithoutSending) {
  test::VirtualTimerSource timers;
  auto inert = CloudApiClient::inert(timers);
  EXPECT_EQ(test::runTask(inert->getAccountCard()).status, CloudReadStatus::permissionDenied);
  EXPECT_EQ(test::runTask(inert->getMembers("k")).status, MembersStatus::failed);
  try {
    test::runTask(inert->deleteAccount({}));
    ADD_FAILURE() << "no failure";
  } catch (const CloudApiException& e) {
    EXPECT_EQ(e.status(), std::nullopt);
  }
  // No timeout is left pending, which fits calls that end before a request is made.
  EXPECT_EQ(timers.pendingCount(), 0);
}

// The path any and the query x=1 are gone from the page address, while the feed address comes out
// of the configuration unchanged.
TEST(ReleaseAddresses, PageAndFeed) {
  EXPECT_EQ(latestReleasePageUri(QUrl("https://downloads.example/any?x=1")),
            QUrl("https://downloads.example/releases/latest"));
  AppConfig config;
  config.releaseFeedUrl = "https://api.example/repos/x/releases/latest";
  EXPECT_EQ(latestReleaseApiUri(config), QUrl("https://api.example/repos/x/releases/latest"));
}

}  // namespace
}  // namespace lk

/*
 * Drives the client against stub shared libraries and checks both sides of each call: what the
 * client returned and stored, and what the stub recorded. Most tests script a JSON text with
 * setResult, run a client call to its end on this thread's event loop, then read the client's maps
 * and the stub's counters. A result must be scripted before the call that is to receive it starts.
 * Calls that have to be seen half done use Started, with hold and release to block them inside the
 * library. The last two tests need no client: they check the default library path and the
 * provider.
 */
#include "core/p2p/ffi_p2p_client.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimeZone>

#include <gtest/gtest.h>

#include "core/p2p/p2p_ffi.h"
#include "core/utils/app_config.h"
#include "fakes/p2p_stubs/p2p_stub_control.h"
#include "support/test_support.h"

namespace lk {
namespace {

using test::P2PStubControl;

// The three texts differ from each other, so a config that swaps two of them fails the field
// checks.
const P2PDetails kDetails{true, QStringLiteral("pub-key"), QStringLiteral("sha256/pin"), QStringLiteral("sig-key")};
// Opens as P2PSession{4321, "tok"}. It carries one timing stage so that a successful connect also
// stores a timing, which the timing-removal test relies on.
const char* kSession = R"({"ok":true,"port":4321,"path_token":"tok","timing":{"gather":3}})";

// A client over the full stub; every test ends with no returned text left unfreed.
class FfiP2PClientTest : public ::testing::Test {
protected:
  // The order matters: the reset lets a connect still held in the library return, then the client
  // goes, then events already posted to this thread run. The counts are read last, when nothing
  // should still own a returned text.
  void TearDown() override {
    stub_.reset();
    client_.reset();
    test::drainEvents();
    EXPECT_EQ(stub_.count("outstanding"), 0) << "a returned text was not given back";
    EXPECT_EQ(stub_.count("foreign_free"), 0);
  }

  // An explicit path keeps the default search out of the choice of library. Tests that switch
  // libraries, or need empty maps, build a new client here.
  static std::shared_ptr<FfiP2PClient> clientOver(const QString& path) {
    FfiP2PClient::Options options;
    options.signalBaseUrl = QStringLiteral("https://cloud.test");
    options.libraryPath = path;
    return std::make_shared<FfiP2PClient>(options);
  }
  // The defaults stand for the primary session: empty key, a token and neither optional token.
  std::optional<P2PSession> connect(const QString& key = QString(), const QString& access = QStringLiteral("jwt"),
                                    std::optional<QString> id = std::nullopt,
                                    std::optional<QString> refresh = std::nullopt) {
    // The library call runs on a worker and resumes on this thread's loop, so the task has to be
    // run here rather than just waited for.
    return test::runTask(client_->connectFor(key, kDetails, access, id, refresh));
  }
  // Scripts first and connects second, since the worker may reach the library as soon as the call
  // starts.
  std::optional<P2PSession> connectWith(const char* result, const QString& key = QString()) {
    stub_.setResult("connect", result);
    return connect(key);
  }
  // Text that does not parse gives an empty object, on which a check for an absent field passes.
  // The checks on field values are what prove that a config arrived.
  QJsonObject lastConfig() const {
    return QJsonDocument::fromJson(QByteArray::fromStdString(stub_.last("config"))).object();
  }

  // Declared before the client, so it is built first and destroyed last. Both name the same
  // library file, which is how a scripted result reaches the client's calls.
  P2PStubControl stub_{LK_P2P_STUB_FULL};
  std::shared_ptr<FfiP2PClient> client_ = clientOver(QStringLiteral(LK_P2P_STUB_FULL));
};

// The connect results are ignored here; what counts is the config text the stub received.
TEST_F(FfiP2PClientTest, ConnectConfigCarriesTheBlockAndOnlyNonEmptyTokens) {
  struct Case {
    std::optional<QString> id;
    std::optional<QString> refresh;
    bool sendsId;
    bool sendsRefresh;
  };
  // The second row holds optionals that are set but empty. They must be left out just like absent
  // ones.
  const Case cases[] = {
      {std::nullopt, std::nullopt, false, false},
      {QString(), QString(), false, false},
      {QStringLiteral("cloud-id"), std::nullopt, true, false},
      {std::nullopt, QStringLiteral("refresh"), false, true},
  };
  for (const auto& c : cases) {
    connect(QStringLiteral("dev-1"), QStringLiteral("jwt"), c.id, c.refresh);
    const QJsonObject config = lastConfig();
    EXPECT_EQ(config.value(QStringLiteral("session_id")).toString(), QStringLiteral("dev-1"));
    EXPECT_EQ(config.value(QStringLiteral("signal_url")).toString(), QStringLiteral("https://cloud.test"));
    EXPECT_EQ(config.value(QStringLiteral("signal_key")).toString(), QStringLiteral("sig-key"));
    EXPECT_EQ(config.value(QStringLiteral("nas_pub")).toString(), QStringLiteral("pub-key"));
    EXPECT_EQ(config.value(QStringLiteral("cert_fingerprint")).toString(), QStringLiteral("sha256/pin"));
    EXPECT_EQ(config.value(QStringLiteral("jwt")).toString(), QStringLiteral("jwt"));
    // Presence is tested on its own because toString gives an empty text both for a missing field
    // and for an empty one.
    EXPECT_EQ(config.contains(QStringLiteral("firebase_id_token")), c.sendsId);
    EXPECT_EQ(config.contains(QStringLiteral("refresh_token")), c.sendsRefresh);
    if (c.sendsId) {
      EXPECT_EQ(config.value(QStringLiteral("firebase_id_token")).toString(), *c.id);
    }
    if (c.sendsRefresh) {
      EXPECT_EQ(config.value(QStringLiteral("refresh_token")).toString(), *c.refresh);
    }
    EXPECT_FALSE(config.contains(QStringLiteral("stun_servers")));
    EXPECT_FALSE(config.contains(QStringLiteral("timeout_ms")));
  }
  // The primary session goes under the empty key, and texts survive as UTF-8.
  test::runTask(client_->connect(kDetails, QStringLiteral("jwt-é"), std::nullopt, std::nullopt));
  EXPECT_EQ(lastConfig().value(QStringLiteral("session_id")).toString(), QString());
  // The é takes two bytes in UTF-8, so a detour through another encoding on the way to the library
  // would show here.
  EXPECT_EQ(lastConfig().value(QStringLiteral("jwt")).toString(), QStringLiteral("jwt-é"));
}

// Success needs "ok" to be exactly true, a whole non-zero port number and a non-empty text token.
// Anything else under a claimed success is invalid, and so is a failure whose stage is missing,
// not a text or not one of the known names.
TEST_F(FfiP2PClientTest, ResultsMapToSessionsAndFailures) {
  struct Case {
    const char* result;
    std::optional<P2PSession> session;
    std::optional<P2PFailure> failure;
  };
  const P2PSession opened{4321, QStringLiteral("tok")};
  // Near misses get no conversion: the text "4321", the fraction 4321.5 and "ok" as the text
  // "true" are all refused.
  const Case cases[] = {
      {kSession, opened, std::nullopt},
      {R"({"ok":true,"path_token":"tok"})", std::nullopt, P2PFailure::invalid},
      {R"({"ok":true,"port":4321,"path_token":""})", std::nullopt, P2PFailure::invalid},
      {R"({"ok":true,"port":4321})", std::nullopt, P2PFailure::invalid},
      {R"({"ok":true,"port":"4321","path_token":"tok"})", std::nullopt, P2PFailure::invalid},
      {R"({"ok":true,"port":4321.5,"path_token":"tok"})", std::nullopt, P2PFailure::invalid},
      {R"({"ok":true,"port":0,"path_token":"tok"})", std::nullopt, P2PFailure::invalid},
      {R"({"ok":true,"port":4321,"path_token":7})", std::nullopt, P2PFailure::invalid},
      {R"({"ok":"true","port":4321,"path_token":"tok"})", std::nullopt, P2PFailure::invalid},
      {R"({"ok":false,"stage":"punch"})", std::nullopt, P2PFailure::punch},
      {R"({"ok":false,"stage":"gather"})", std::nullopt, P2PFailure::gather},
      {R"({"ok":false,"stage":"seal","error":"invalid config JSON"})", std::nullopt, P2PFailure::seal},
      {R"({"ok":false,"stage":"signal"})", std::nullopt, P2PFailure::signal},
      {R"({"ok":false,"stage":"dial"})", std::nullopt, P2PFailure::dial},
      {R"({"ok":false,"stage":"proxy"})", std::nullopt, P2PFailure::proxy},
      {R"({"ok":false,"stage":"loopback"})", std::nullopt, P2PFailure::invalid},
      {R"({"ok":false,"stage":"teleport"})", std::nullopt, P2PFailure::invalid},
      {R"({"ok":false,"stage":3})", std::nullopt, P2PFailure::invalid},
      {R"({"ok":false})", std::nullopt, P2PFailure::invalid},
      {R"({})", std::nullopt, P2PFailure::invalid},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.result);
    // A fresh key per case, so no earlier session shows through.
    const QString key = QString::fromLatin1(c.result);
    const auto session = connectWith(c.result, key);
    // The returned session and the stored one must agree; a refused result may not leave a session
    // behind in the map.
    EXPECT_EQ(session, c.session);
    EXPECT_EQ(client_->sessionFor(key), c.session);
    EXPECT_EQ(client_->lastFailureFor(key), c.failure);
  }
}

TEST_F(FfiP2PClientTest, FailedConnectKeepsTheEarlierSessionAndASuccessClearsTheFailure) {
  connectWith(R"({"ok":false,"stage":"dial"})");
  EXPECT_EQ(client_->lastFailureFor(QString()), P2PFailure::dial);
  ASSERT_TRUE(connectWith(kSession));
  EXPECT_EQ(client_->lastFailureFor(QString()), std::nullopt);
  // The return value tells how this attempt went, while sessionFor tells what is still open. So
  // the call gives none and the session on port 4321 stays.
  EXPECT_FALSE(connectWith(R"({"ok":false,"stage":"punch"})"));
  EXPECT_EQ(client_->sessionFor(QString()), (P2PSession{4321, QStringLiteral("tok")}));
  EXPECT_EQ(client_->lastFailureFor(QString()), P2PFailure::punch);
  // Keys are kept apart.
  EXPECT_EQ(client_->sessionFor(QStringLiteral("other")), std::nullopt);
}

TEST_F(FfiP2PClientTest, TimingIsCopiedAndANullOrEmptyTimingRemovesTheStoredOne) {
  // Of the five timing entries three survive: "odd" is a text and "frac" is not a whole number,
  // and each is dropped without spoiling the rest.
  connectWith(R"({"ok":false,"stage":"dial","failed_at":"dial","gather_degraded":true,
                  "timing":{"gather":12,"seal":1,"odd":"x","frac":1.5,"punch":30}})");
  auto timing = client_->lastTimingFor(QString());
  ASSERT_TRUE(timing);
  const QList<QPair<QString, qint64>> expected = {
      {QStringLiteral("gather"), 12}, {QStringLiteral("punch"), 30}, {QStringLiteral("seal"), 1}};
  // Sorted by stage name so that the comparison does not depend on the order in which the client
  // lists the stages.
  auto stages = timing->stageMillis;
  std::sort(stages.begin(), stages.end());
  EXPECT_EQ(stages, expected);
  EXPECT_EQ(timing->failedAt, QStringLiteral("dial"));
  EXPECT_TRUE(timing->gatherDegraded);

  // Degraded only when exactly true; an empty "failed_at" is none.
  connectWith(R"({"ok":true,"port":1,"path_token":"t","failed_at":"","gather_degraded":"true","timing":{"dial":4}})");
  timing = client_->lastTimingFor(QString());
  ASSERT_TRUE(timing);
  EXPECT_EQ(timing->failedAt, std::nullopt);
  EXPECT_FALSE(timing->gatherDegraded);

  // Two ways to have no timing: a null, and an object whose single stage is not a number and so
  // leaves an empty list.
  for (const char* none : {R"({"ok":false,"stage":"seal","failed_at":"","timing":null})",
                           R"({"ok":false,"stage":"seal","timing":{"gather":"slow"}})"}) {
    SCOPED_TRACE(none);
    // Stores a timing anew for each row, so that finding none afterwards proves a removal.
    connectWith(kSession);
    ASSERT_TRUE(client_->lastTimingFor(QString()));
    connectWith(none);
    EXPECT_EQ(client_->lastTimingFor(QString()), std::nullopt);
  }
}

// The distinction matters to the connection manager, which stops dialing for good once a library
// will not load. A missing file or a missing required export counts as that; an unreadable answer
// from a loaded library does not.
TEST_F(FfiP2PClientTest, AWorkerFailureTellsALibraryThatWillNotLoadFromOneThatFailedLater) {
  struct Case {
    const char* name;
    QString path;
    // In the first two rows the stub is never asked, so null is a filler there. In the "null text"
    // row it makes the library return a null pointer.
    const char* result;  // the full stub's connect result
    bool willNotLoad;
    QString detailStart;
    QString detailHas;
  };
  const QString later = QStringLiteral("library loaded; failure came later: ");
  test::TempDir dir;
  const Case cases[] = {
      {"missing file", dir.file(QStringLiteral("liblarkspenp2p.so")), nullptr, true,
       QStringLiteral("library will not load: "), QStringLiteral("No such file")},
      {"no LkpConnect", QStringLiteral(LK_P2P_STUB_NO_CONNECT), nullptr, true,
       QStringLiteral("library will not load: "), QStringLiteral("LkpConnect")},
      {"not JSON", QStringLiteral(LK_P2P_STUB_FULL), "{\"ok\":tru", false, later, QStringLiteral("P2PResultError")},
      {"not an object", QStringLiteral(LK_P2P_STUB_FULL), "[1,2]", false, later, QStringLiteral("P2PResultError")},
      {"null text", QStringLiteral(LK_P2P_STUB_FULL), nullptr, false, later, QStringLiteral("P2PResultError")},
      {"bad UTF-8", QStringLiteral(LK_P2P_STUB_FULL), "{\"ok\":\"\xff\xfe\"}", false, later,
       QStringLiteral("P2PResultError")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new client per row keeps the detail and the flag of the row before from showing through.
    stub_.reset();
    client_ = clientOver(c.path);
    // An earlier timing stays when the call itself failed.
    const bool overStub = c.path == QStringLiteral(LK_P2P_STUB_FULL);
    // Stores a timing first. The unreadable answer that follows must leave it alone, whereas a
    // readable answer without timing would remove it.
    if (overStub) connectWith(R"({"ok":false,"stage":"punch","timing":{"gather":5}})");
    stub_.setResult("connect", c.result);
    EXPECT_FALSE(connect());
    EXPECT_EQ(client_->lastFailureFor(QString()), P2PFailure::unavailable);
    EXPECT_EQ(client_->libraryWillNotLoad(), c.willNotLoad);
    // A missing detail becomes an empty text, which fails the checks below instead of ending the
    // test on an empty optional.
    const QString detail = client_->unavailableDetail().value_or(QString());
    EXPECT_TRUE(detail.startsWith(c.detailStart)) << detail.toStdString();
    EXPECT_TRUE(detail.contains(c.detailHas)) << detail.toStdString();
    EXPECT_EQ(client_->lastTimingFor(QString()).has_value(), overStub);
    // Read straight after the connect: a text that cannot be parsed must still have been freed by
    // the time the call ends.
    EXPECT_EQ(stub_.count("outstanding"), 0) << "the unreadable result was not given back";
  }
}

TEST_F(FfiP2PClientTest, CloseForCallsTheLibraryOnlyForAHeldSession) {
  test::runTask(client_->closeFor(QStringLiteral("dev-1")));
  EXPECT_EQ(stub_.count("close_for"), 0);

  // Fail, open, fail: the session from the second step outlives the third, so the close has
  // something to close, and the failure and timing it must keep are those of the third.
  connectWith(R"({"ok":false,"stage":"punch","timing":{"gather":5}})", QStringLiteral("dev-1"));
  ASSERT_TRUE(connectWith(R"({"ok":true,"port":9,"path_token":"t"})", QStringLiteral("dev-1")));
  connectWith(R"({"ok":false,"stage":"dial","timing":{"gather":5}})", QStringLiteral("dev-1"));
  test::runTask(client_->closeFor(QStringLiteral("dev-1")));
  EXPECT_EQ(stub_.count("close_for"), 1);
  EXPECT_EQ(stub_.last("close_for"), "dev-1");
  EXPECT_EQ(client_->sessionFor(QStringLiteral("dev-1")), std::nullopt);
  // The last failure and timing stay.
  EXPECT_EQ(client_->lastFailureFor(QStringLiteral("dev-1")), P2PFailure::dial);
  EXPECT_TRUE(client_->lastTimingFor(QStringLiteral("dev-1")));

  // The first close removed the session, so a repeated one must not reach the library and the
  // count stays at 1.
  test::runTask(client_->closeFor(QStringLiteral("dev-1")));
  EXPECT_EQ(stub_.count("close_for"), 1);
}

TEST_F(FfiP2PClientTest, CloseAllEmptiesTheMapsFirstEvenWithoutALibrary) {
  test::TempDir dir;
  for (const QString& path : {QStringLiteral(LK_P2P_STUB_FULL), dir.file(QStringLiteral("missing.so"))}) {
    const bool overStub = path == QStringLiteral(LK_P2P_STUB_FULL);
    SCOPED_TRACE(path.toStdString());
    stub_.reset();
    client_ = clientOver(path);
    if (overStub) {
      ASSERT_TRUE(connectWith(kSession));
    }
    // Holds for both paths: the stub fails at dial, and the missing file makes the connect itself
    // fail, which also records a failure.
    connectWith(R"({"ok":false,"stage":"dial","timing":{"gather":5}})", QStringLiteral("dev-1"));
    ASSERT_TRUE(client_->lastFailureFor(QStringLiteral("dev-1")));

    // Started leaves the call pending, and the checks below run before this thread waits for it.
    // The maps must therefore be emptied before the call first suspends.
    test::Started<void> closing(client_->closeAll());
    // Emptied before the library is reached.
    EXPECT_EQ(client_->sessionFor(QString()), std::nullopt);
    EXPECT_EQ(client_->lastTimingFor(QString()), std::nullopt);
    EXPECT_EQ(client_->lastFailureFor(QStringLiteral("dev-1")), std::nullopt);
    EXPECT_EQ(client_->lastTimingFor(QStringLiteral("dev-1")), std::nullopt);
    ASSERT_TRUE(test::waitUntil([&] { return closing.done(); }));
    EXPECT_FALSE(closing.failed());
    // One call closes everything; sessions are not closed key by key.
    EXPECT_EQ(stub_.count("close"), overStub ? 1 : 0);
    EXPECT_EQ(stub_.count("close_for"), 0);
  }
}

TEST_F(FfiP2PClientTest, HandoffBaseAcceptsOnlyAWellFormedLinkPath) {
  // Two runs of 8 characters and one of 6 make 22, and they take in both ends of A-Z, a-z and 0-9
  // as well as the underscore and the hyphen.
  const QString token22 = QStringLiteral("AZaz09_-AZaz09_-AZaz09");
  // The .999 tells cutting off from rounding: rounding would send the second of 12:00:01.
  const QString expiry12 = QStringLiteral("2026-03-01T12:00:00.999Z");
  const QDateTime expiry = QDateTime::fromString(expiry12, Qt::ISODateWithMs);
  ASSERT_TRUE(expiry.isValid());

  // No session: nothing asked of the library.
  EXPECT_EQ(test::runTask(client_->handoffBase(QStringLiteral("dev-1"), QStringLiteral("f"), expiry)), std::nullopt);
  EXPECT_EQ(stub_.count("handoff"), 0);

  ASSERT_TRUE(connectWith(kSession, QStringLiteral("dev-1")));
  struct Case {
    QString result;
    std::optional<QString> base;
  };
  const auto ok = [](const QString& path) { return QStringLiteral(R"({"ok":true,"path":"%1"})").arg(path); };
  // The accepted base joins the session's port and the path, without the session's path token. The
  // refused paths are one character short, one too long, or end in a dot, a newline or a further
  // segment. The newline row matters because a pattern ending in a dollar sign also matches before
  // a final newline.
  const Case cases[] = {
      {ok(QStringLiteral("/h/") + token22), QStringLiteral("http://127.0.0.1:4321/h/") + token22},
      {ok(QStringLiteral("/h/") + token22.left(21)), std::nullopt},
      {ok(QStringLiteral("/h/") + token22 + QLatin1Char('A')), std::nullopt},
      {ok(QStringLiteral("/h/") + token22.left(21) + QLatin1Char('.')), std::nullopt},
      {ok(QStringLiteral("/h/") + token22 + QStringLiteral("\\n")), std::nullopt},
      {ok(QStringLiteral("/h/") + token22 + QStringLiteral("/../x")), std::nullopt},
      {ok(QStringLiteral("/x/") + token22), std::nullopt},
      {ok(QStringLiteral("http://evil/h/") + token22), std::nullopt},
      {QStringLiteral(R"({"ok":false,"error":"expired"})"), std::nullopt},
      {QStringLiteral(R"({"ok":"true","path":"/h/%1"})").arg(token22), std::nullopt},
      {QStringLiteral(R"({"ok":true,"path":7})"), std::nullopt},
      {QStringLiteral("/h/") + token22, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.result.toStdString());
    // A named array keeps the bytes alive while the stub reads them through the raw pointer.
    const QByteArray result = c.result.toUtf8();
    stub_.setResult("handoff", result.constData());
    const auto base = test::runTask(client_->handoffBase(QStringLiteral("dev-1"), QStringLiteral("file-9"), expiry));
    EXPECT_EQ(base, c.base);
  }
  EXPECT_EQ(stub_.last("handoff_key"), "dev-1");
  EXPECT_EQ(stub_.last("handoff_file"), "file-9");
  // 12:00:00.999 goes as the second of 12:00:00.
  EXPECT_EQ(stub_.count("expiry"),
            QDateTime::fromString(QStringLiteral("2026-03-01T12:00:00Z"), Qt::ISODate).toSecsSinceEpoch());
}

TEST_F(FfiP2PClientTest, OptionalExportsAndUnreadableAnswersGiveNone) {
  stub_.setResult("nat", R"({"nat_type":"symmetric"})");
  EXPECT_EQ(test::runTask(client_->probeNat()), QStringLiteral("symmetric"));
  for (const char* unreadable : {R"({"nat_type":3})", "symmetric", static_cast<const char*>(nullptr)}) {
    stub_.setResult("nat", unreadable);
    EXPECT_EQ(test::runTask(client_->probeNat()), std::nullopt);
  }
  // One readable and three unreadable answers: every probe went to the library and none was served
  // from an earlier answer.
  EXPECT_EQ(stub_.count("probe"), 4);

  // A library without the optional exports.
  P2PStubControl core(LK_P2P_STUB_CORE_ONLY);
  auto coreClient = clientOver(QStringLiteral(LK_P2P_STUB_CORE_ONLY));
  core.setResult("connect", kSession);
  // The session must be open, or handoffBase below would give none for lack of a session and prove
  // nothing about the missing export.
  ASSERT_TRUE(test::runTask(coreClient->connect(kDetails, QStringLiteral("jwt"), std::nullopt, std::nullopt)));
  EXPECT_EQ(test::runTask(coreClient->probeNat()), std::nullopt);
  EXPECT_EQ(test::runTask(coreClient->handoffBase(QString(), QStringLiteral("f"), QDateTime::currentDateTimeUtc())),
            std::nullopt);
  // TearDown looks at the full stub alone, so this library's count is checked here.
  EXPECT_EQ(core.count("outstanding"), 0);

  // And none at all.
  test::TempDir dir;
  auto missing = clientOver(dir.file(QStringLiteral("missing.so")));
  EXPECT_EQ(test::runTask(missing->probeNat()), std::nullopt);
}

TEST_F(FfiP2PClientTest, CallsRunOnTheirOwnWorkersAndMayOutliveTheClient) {
  stub_.setResult("connect", kSession);
  stub_.hold(true);
  test::Started<std::optional<P2PSession>> first(
      client_->connectFor(QStringLiteral("a"), kDetails, QStringLiteral("jwt"), std::nullopt, std::nullopt));
  // Waiting for the first call to be inside the library before starting the second fixes the
  // tickets: "a" is 1 and "b" is 2.
  ASSERT_TRUE(stub_.waitHeld(1));
  test::Started<std::optional<P2PSession>> second(
      client_->connectFor(QStringLiteral("b"), kDetails, QStringLiteral("jwt"), std::nullopt, std::nullopt));
  // Both are blocked in the library at once, and this thread goes on.
  ASSERT_TRUE(stub_.waitHeld(2));
  EXPECT_FALSE(first.done());
  // Releases the later call first. It can finish while the earlier one is still blocked only if
  // the two do not share a worker.
  stub_.release(2);
  ASSERT_TRUE(test::waitUntil([&] { return second.done(); }));
  EXPECT_TRUE(client_->sessionFor(QStringLiteral("b")));
  EXPECT_FALSE(first.done());

  // The client goes away while the first call is still inside the library.
  client_.reset();
  stub_.release(1);
  ASSERT_TRUE(test::waitUntil([&] { return first.done(); }));
  // The caller still gets its session, because the running call holds what it needs without the
  // client.
  EXPECT_EQ(first.result(), (P2PSession{4321, QStringLiteral("tok")}));
}

TEST(P2PFfiPath, DefaultIsBesideTheExecutableOrTheLoaderSearchNeverTheWorkingFolder) {
  // A planted copy in the working folder must not be picked up.
  test::TempDir dir;
  // Two folders catch two mistakes. With native as the working folder, a bare file name would find
  // the copy there, and a relative ../lib would find the other.
  QDir(dir.path()).mkpath(QStringLiteral("native"));
  QDir(dir.path()).mkpath(QStringLiteral("lib"));
  QFile::copy(QStringLiteral(LK_P2P_STUB_FULL), dir.file(QStringLiteral("native/liblarkspenp2p.so")));
  QFile::copy(QStringLiteral(LK_P2P_STUB_FULL), dir.file(QStringLiteral("lib/liblarkspenp2p.so")));
  const QString before = QDir::currentPath();
  ASSERT_TRUE(QDir::setCurrent(dir.file(QStringLiteral("native"))));
  const QString chosen = P2PFfi::defaultLibraryPath();
  // The working folder belongs to the whole process, so it is put back before any check can fail.
  QDir::setCurrent(before);

  // The expected place follows the running executable: for bin/app it is the lib folder next to
  // bin.
  const QString beside =
      QDir::cleanPath(QFileInfo(QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath()).absolutePath() +
                      QStringLiteral("/../lib/liblarkspenp2p.so"));
  // A bare name without a slash leaves the search to the loader, so it is the right answer when no
  // file lies beside the executable.
  EXPECT_EQ(chosen, QFileInfo(beside).isFile() ? beside : QStringLiteral("liblarkspenp2p.so"));
  EXPECT_FALSE(chosen.startsWith(dir.path()));
}

TEST(P2PClientProvider, GivesNoClientInATestRun) {
  // The precondition for the next check: the provider gives none because this counts as a test
  // run.
  ASSERT_TRUE(isTestRun());
  EXPECT_EQ(p2pClientProvider(AppConfig::defaults()), nullptr);
}

}  // namespace
}  // namespace lk

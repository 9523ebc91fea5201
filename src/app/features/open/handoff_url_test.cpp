/*
 * Tests the reading of hand-off replies, the recognition of P2P session bases and the composing of
 * the final URL. The first three tests call plain functions with literal input. The composer tests
 * pair a real HttpClient, which supplies only its base URL, with a stub P2P client whose recorded
 * calls show whether the library was asked. That separates a refusal made by the composer itself
 * from a failure reported by the library.
 */
#include <gtest/gtest.h>

#include <QJsonDocument>

#include <stdexcept>

#include "core/http/http_client.h"
#include "core/p2p/p2p_client.h"
#include "core/utils/json/json_read.h"
#include "features/open/handoff_url.h"
#include "support/test_support.h"

namespace lk {
namespace {

// Text that does not parse gives an empty object, so a slip in a literal looks like a reply
// without fields.
QJsonObject reply(const char* json) { return QJsonDocument::fromJson(json).object(); }

// A P2P binding with fixed sessions and a scripted hand-off base.
class StubP2P final : public P2PClient {
public:
  // Keyed by NAS id, or by a default-constructed string when compose gets none.
  QHash<QString, P2PSession> sessions;
  std::optional<QString> handoffAnswer;
  bool handoffThrows = false;
  struct Call {
    QString key;
    QString fileId;
    QDateTime expiry;
  };
  // Filled by handoffBase alone, and before it throws, so a failing call is recorded too.
  QList<Call> calls;

  QCoro::Task<std::optional<P2PSession>> connectFor(QString, P2PDetails, QString, std::optional<QString>,
                                                    std::optional<QString>) override {
    co_return std::nullopt;
  }
  QCoro::Task<void> closeFor(QString) override { co_return; }
  QCoro::Task<void> closeAll() override { co_return; }
  std::optional<P2PSession> sessionFor(const QString& key) const override {
    if (!sessions.contains(key)) return std::nullopt;
    return sessions.value(key);
  }
  std::optional<P2PFailure> lastFailureFor(const QString&) const override { return std::nullopt; }
  std::optional<P2PConnectTiming> lastTimingFor(const QString&) const override { return std::nullopt; }
  QCoro::Task<std::optional<QString>> handoffBase(QString key, QString fileId, QDateTime expiry) override {
    calls.append({key, fileId, expiry});
    // A std::exception unrelated to HandoffUnavailable, so the test can tell that the composer
    // converts it.
    if (handoffThrows) throw std::runtime_error("library call failed");
    co_return handoffAnswer;
  }
  QCoro::Task<std::optional<QString>> probeNat() override { co_return std::nullopt; }
  std::optional<QString> unavailableDetail() const override { return std::nullopt; }
  bool libraryWillNotLoad() const override { return false; }
};

TEST(HandoffUrlTest, PathOfTakesOnlyARootedSingleSlashText) {
  EXPECT_EQ(handoff_url::pathOf(reply(R"({"path":"/h/abc?t=1"})")), QStringLiteral("/h/abc?t=1"));
  // One text for each rule: two slashes, no leading slash, a number, an empty text, null, and no
  // field at all.
  for (const char* bad : {R"({"path":"//evil.example/x"})", R"({"path":"x"})", R"({"path":5})", R"({"path":""})",
                          R"({"path":null})", R"({})"}) {
    // Written out instead of EXPECT_THROW because the message is checked as well as the type.
    try {
      handoff_url::pathOf(reply(bad));
      ADD_FAILURE() << bad << " gave a path";
    } catch (const JsonFormatError& e) {
      EXPECT_STREQ(e.what(), "handoff response has no usable path") << bad;
    }
  }
}

TEST(HandoffUrlTest, ExpiryOfParsesIsoTimesAndRefusesNonText) {
  const auto expiry = handoff_url::expiryOf(reply(R"({"expires_at":"2030-01-02T03:04:05Z"})"));
  ASSERT_TRUE(expiry);
  EXPECT_EQ(expiry->toUTC(), QDateTime(QDate(2030, 1, 2), QTime(3, 4, 5), Qt::UTC));
  // Absent, empty and unreadable text all mean no expiry; only a value of another type is an
  // error.
  for (const char* none : {R"({})", R"({"expires_at":""})", R"({"expires_at":"tomorrow"})"})
    EXPECT_FALSE(handoff_url::expiryOf(reply(none))) << none;
  EXPECT_THROW(handoff_url::expiryOf(reply(R"({"expires_at":5})")), JsonFormatError);
}

// Each well-formed URL that is refused lacks one condition: a path segment on a loopback host, or
// a loopback host for its path.
TEST(HandoffUrlTest, SessionBaseIsALoopbackHostWithAPathSegment) {
  const struct {
    const char* url;
    bool session;
  } cases[] = {
      {"http://127.0.0.1:4100/tok", true},     {"http://localhost:4100/tok/", true},
      {"http://[::1]:4100/tok", true},         {"http://127.0.0.1:4100", false},
      {"http://localhost:4100/", false},       {"http://10.0.0.2:4100/tok", false},
      {"https://nas.example.test/tok", false}, {"not a url at all ::", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isP2pSessionBase(QString::fromLatin1(c.url)), c.session) << c.url;
}

class ComposerTest : public ::testing::Test {
protected:
  // File id and path stay fixed, so a test varies only the base, the expiry and the NAS id. The
  // client and composer are locals, which is enough because runTask returns only with the finished
  // result.
  QString compose(const QString& base, std::optional<QDateTime> expiry, std::optional<QString> nasId = {}) {
    auto client = HttpClient::create(HttpClientOptions{QUrl(base)}, timers_);
    const HandoffUrlComposer composer(p2p_);
    return test::runTask(composer.compose(*client, std::move(expiry), QStringLiteral("file-1"), std::move(nasId),
                                          QStringLiteral("/h/abc?t=1")));
  }

  QtTimerSource timers_;
  std::shared_ptr<StubP2P> p2p_ = std::make_shared<StubP2P>();
  const QDateTime expiry_ = QDateTime(QDate(2030, 1, 2), QTime(3, 4, 5), Qt::UTC);
};

// The expiry is left out throughout: a direct route does not need one.
TEST_F(ComposerTest, DirectRouteJoinsThePathToTheBaseWithoutItsTrailingSlashes) {
  EXPECT_EQ(compose(QStringLiteral("https://nas.example.test///"), std::nullopt),
            QStringLiteral("https://nas.example.test/h/abc?t=1"));
  // Loopback without a path token is the local NAS, no P2P session.
  EXPECT_EQ(compose(QStringLiteral("http://localhost:7070/"), std::nullopt),
            QStringLiteral("http://localhost:7070/h/abc?t=1"));
  EXPECT_EQ(compose(QStringLiteral("http://localhost:7070"), std::nullopt),
            QStringLiteral("http://localhost:7070/h/abc?t=1"));
  EXPECT_EQ(compose(QStringLiteral("http://h:7070//"), std::nullopt), QStringLiteral("http://h:7070/h/abc?t=1"));
  // A direct route must not ask for a hand-off base, even with a P2P client at hand.
  EXPECT_TRUE(p2p_->calls.isEmpty());
}

TEST_F(ComposerTest, SessionBaseAsksTheLibraryForAHandoffBase) {
  p2p_->sessions.insert(QString(), P2PSession{4100, QStringLiteral("tok")});
  p2p_->handoffAnswer = QStringLiteral("http://127.0.0.1:4101/hand/");
  // The trailing slash is trimmed before the comparison, so "/tok/" still matches the session made
  // of port 4100 and "tok". The slash ending the library's answer is trimmed too, so "/hand/" and
  // "/h/abc" join with a single one.
  EXPECT_EQ(compose(QStringLiteral("http://127.0.0.1:4100/tok/"), expiry_),
            QStringLiteral("http://127.0.0.1:4101/hand/h/abc?t=1"));
  ASSERT_EQ(p2p_->calls.size(), 1);
  EXPECT_EQ(p2p_->calls[0].key, QString());
  EXPECT_EQ(p2p_->calls[0].fileId, QStringLiteral("file-1"));
  EXPECT_EQ(p2p_->calls[0].expiry, expiry_);
}

TEST_F(ComposerTest, SessionBaseWithoutAUsableHandoffIsUnavailable) {
  p2p_->sessions.insert(QString(), P2PSession{4100, QStringLiteral("tok")});
  // A usable answer from the start, so the first three refusals cannot be blamed on the library.
  p2p_->handoffAnswer = QStringLiteral("http://127.0.0.1:4101/hand");
  const QString base = QStringLiteral("http://127.0.0.1:4100/tok");
  // No expiry in the reply.
  EXPECT_THROW(compose(base, std::nullopt), HandoffUnavailable);
  // A NAS id without a session of its own.
  EXPECT_THROW(compose(base, expiry_, QStringLiteral("nas-b")), HandoffUnavailable);
  // The loopback base of another session.
  EXPECT_THROW(compose(QStringLiteral("http://127.0.0.1:4100/other"), expiry_), HandoffUnavailable);
  // All three were refused by the composer's own checks, before handoffBase was called.
  EXPECT_TRUE(p2p_->calls.isEmpty());
  // The library answering nothing, an empty base, or failing.
  p2p_->handoffAnswer = std::nullopt;
  EXPECT_THROW(compose(base, expiry_), HandoffUnavailable);
  p2p_->handoffAnswer = QString();
  EXPECT_THROW(compose(base, expiry_), HandoffUnavailable);
  // Throwing takes precedence over handoffAnswer in the stub, so the answer left from the step
  // above plays no part.
  p2p_->handoffThrows = true;
  EXPECT_THROW(compose(base, expiry_), HandoffUnavailable);
  // No P2P client at all.
  p2p_.reset();
  // Has to come last, since the steps above reach the stub through p2p_, which is now null.
  EXPECT_THROW(compose(base, expiry_), HandoffUnavailable);
}

}  // namespace
}  // namespace lk

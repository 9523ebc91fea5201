/*
 * Tests which client MediaNasSessions hands out for a NAS id and when it asks for a new session.
 * The fixture supplies its four callbacks: the account card, the ensure call, the main client and
 * the change notice. A test sets card_ or ok_, tells sessions_ through cardChanged() or
 * invalidate(), drains the events so that ensure's result can land, then checks the client and the
 * names recorded in asked_.
 */
#include <gtest/gtest.h>

#include <vector>

#include "core/api/api_exception.h"
#include "features/media/media_nas_sessions.h"
#include "support/test_support.h"
#include "support/virtual_timer_source.h"

namespace lk {
namespace {

const QString kNas = QStringLiteral("b");

class MediaNasSessionsTest : public ::testing::Test {
public:
  MediaNasSessionsTest()
      : sessions_({[this] { return card_; }, [this](CardNasEntry e) { return ensure(std::move(e)); },
                   [this] { return main_; }, [this](const QString& id) { changes_.push_back(id); }}) {}

  QCoro::Task<NasPlaneResult> ensure(CardNasEntry entry) {
    asked_.push_back(entry.name);
    co_return NasPlaneResult{ok_, ok_ ? session_ : nullptr, std::nullopt};
  }
  void setCard(const QString& name, qint64 lastSeenMicros = 0) {
    CardNasEntry e;
    e.deviceId = kNas;
    e.name = name;
    e.role = QStringLiteral("member");
    e.lastSeen = CardTime::fromMicros(lastSeenMicros);
    AccountCard card;
    card.nases = {e};
    card_ = card;
    sessions_.cardChanged();
    test::drainEvents();
  }

  test::VirtualTimerSource timers_;
  std::shared_ptr<HttpClient> main_ = HttpClient::create(HttpClientOptions{}, timers_);
  std::shared_ptr<HttpClient> session_ = HttpClient::create(HttpClientOptions{}, timers_);
  std::optional<AccountCard> card_;
  bool ok_ = true;
  std::vector<QString> asked_;
  std::vector<QString> changes_;
  // Declared last, so it is built after and destroyed before the card, clients and logs that its
  // callbacks reach through this.
  MediaNasSessions sessions_;
};

TEST_F(MediaNasSessionsTest, NoIdIsTheMainClient) { EXPECT_EQ(sessions_.mediaDioFor(std::nullopt), main_); }

TEST_F(MediaNasSessionsTest, BeforeTheCardLoadsNotConnectedThenTheCardMakesTheSession) {
  EXPECT_THROW(sessions_.mediaDioFor(kNas), ApiException);
  EXPECT_TRUE(asked_.empty());
  EXPECT_FALSE(sessions_.session(kNas).usable);
  // No watch() is needed here: the earlier requests for kNas are enough for the card's arrival to
  // cause one ensure call.
  setCard(QStringLiteral("Office"));
  EXPECT_EQ(asked_.size(), 1u);
  EXPECT_EQ(sessions_.mediaDioFor(kNas), session_);
}

TEST_F(MediaNasSessionsTest, ARenameRemakesTheSessionALastSeenChangeDoesNot) {
  setCard(QStringLiteral("Office"));
  sessions_.watch(kNas);
  test::drainEvents();
  ASSERT_EQ(asked_.size(), 1u);
  setCard(QStringLiteral("Office"), 1'767'225'600'000'000);
  EXPECT_EQ(asked_.size(), 1u);
  setCard(QStringLiteral("Office 2"), 1'767'225'600'000'000);
  EXPECT_EQ(asked_, (std::vector<QString>{"Office", "Office 2"}));
}

TEST_F(MediaNasSessionsTest, OkWithoutAClientIsNotConnectedAndTheLastResultStands) {
  setCard(QStringLiteral("Office"));
  sessions_.watch(kNas);
  test::drainEvents();
  ASSERT_EQ(sessions_.mediaDioFor(kNas), session_);
  // From here ensure answers not ok with a null client, so the session that worked a moment ago
  // must stop being handed out.
  ok_ = false;
  sessions_.invalidate(kNas);
  test::drainEvents();
  EXPECT_THROW(sessions_.mediaDioFor(kNas), ApiException);
  EXPECT_FALSE(sessions_.session(kNas).usable);
}

}  // namespace
}  // namespace lk

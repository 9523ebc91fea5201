// The WebDAV-token and two-factor cards' models over the real settings controller at
// the fake NAS: rows without secrets, the one-time secret, the refusals, the code
// modal's rules and the administrator's switch.
#include <gtest/gtest.h>

#include "core/utils/shell/clipboard.h"
#include "core/utils/shell/notice_queue.h"
#include "fakes/nas_auth_routes.h"
#include "fakes/webdav_token_routes.h"
#include "features/e2ee/e2ee_repository.h"
#include "features/settings/cards/e2ee_settings_card.h"
#include "features/settings/cards/totp_card.h"
#include "features/settings/cards/webdav_tokens_card.h"
#include "features/settings/settings_controller_test_fixture.h"
#include "features/settings/settings_follower.h"
#include "features/settings/settings_module.h"

namespace lk {
namespace {

namespace fk = lk::fakes;

// Keeps the whole history of texts, not just the last, so a test can tell one copy from two.
class RecordingClipboard final : public Clipboard {
public:
  void setText(const QString& text) override { texts.append(text); }
  QString text() const override { return texts.isEmpty() ? QString() : texts.last(); }
  QStringList texts;
};

TEST(WebDavTokenRow, TheSubtitleGivesTheUseOnlyWhenThereIsOne) {
  // Both times change their day in UTC: the first becomes 2026-03-05 and the second 2026-11-30. A
  // subtitle that converted them would therefore fail the cases below.
  const QDateTime created = QDateTime::fromString(QStringLiteral("2026-03-04T23:30:00-05:00"), Qt::ISODate);
  const QDateTime used = QDateTime::fromString(QStringLiteral("2026-12-01T01:00:00+09:00"), Qt::ISODate);
  struct Case {
    std::optional<QDateTime> lastUsed;
    QString subtitle;
  };
  // Dates as the times carry them, not moved to another zone.
  const Case cases[] = {{std::nullopt, QStringLiteral("Created: 2026-03-04")},
                        {used, QStringLiteral("Created: 2026-03-04 • Used: 2026-12-01")}};
  for (const Case& c : cases) EXPECT_EQ(webDavTokenSubtitle(created, c.lastUsed), c.subtitle);
}

// Opened before sign-in, the encryption card failed without a session; the session's
// arrival reads the keys again.
TEST(E2eeSettingsCard, LoadsAgainWhenTheNasSessionArrives) {
  SettingsControllerEvents events;
  int repositoryAsks = 0;
  E2eeSettingsCardDeps deps;
  // A null repository makes the load fail without waiting, so the checks below need no event loop
  // and the count of asks is exact.
  deps.repository = [&]() -> std::shared_ptr<E2eeRepository> {
    ++repositoryAsks;
    return nullptr;
  };
  deps.events = &events;
  E2eeSettingsCardModel card(deps);
  EXPECT_TRUE(card.loadFailed());
  const int asksBefore = repositoryAsks;
  emit events.replaced();  // a controller replacement alone is no new session
  EXPECT_EQ(repositoryAsks, asksBefore);
  emit events.nasSessionArrived();
  EXPECT_EQ(repositoryAsks, asksBefore + 1);
}

class SettingsCardsTest : public test::SettingsControllerFixture {
protected:
  void SetUp() override {
    SettingsControllerFixture::SetUp();
    fk::installWebdavTokenRoutes(nas);
    loaded();
  }
  void TearDown() override {
    // The queue was built over the fixture's timers, so it goes before the base class tears down.
    notices.reset();
    SettingsControllerFixture::TearDown();
  }
  // The lambda reads the controller at each call, so a source follows the fixture when its
  // controller is replaced.
  SettingsAccess source() {
    return followSettings([this]() -> SettingsController* { return controller.get(); }, nullptr);
  }
  // A new model per call stands for the dialog being opened again.
  std::unique_ptr<NewWebDavTokenModel> dialog() {
    NewWebDavTokenModel::Deps deps;
    deps.settings = source();
    deps.clipboard = clipboard;
    deps.notices = notices.get();
    return std::make_unique<NewWebDavTokenModel>(std::move(deps));
  }
  // Each poll steps the test timers by zero before it checks, so work already due can run without
  // the test's time moving on.
  bool settled(const std::function<bool()>& done) {
    return test::waitUntil([&] {
      timers.advance(0);
      return done();
    });
  }
  // Counts under the fake's own mutex, so the list is not read while a request changes it.
  int mints() {
    std::lock_guard lock(fk::webdavTokenState(nas).mutex);
    return static_cast<int>(fk::webdavTokenState(nas).mints.size());
  }

  std::shared_ptr<RecordingClipboard> clipboard = std::make_shared<RecordingClipboard>();
  std::unique_ptr<NoticeQueue> notices = std::make_unique<NoticeQueue>(timers);
};

TEST_F(SettingsCardsTest, ABlankLabelMakesNoTokenAndANewOneShowsItsSecretOnlyInTheDialog) {
  WebDavTokensCardModel card(source());
  EXPECT_TRUE(card.rows().isEmpty());
  auto first = dialog();
  for (const QString& blank : {QString(), QStringLiteral("   "), QStringLiteral("\t ")}) first->generate(blank);
  // Gives a request sent by mistake the chance to reach the NAS; without this, a count of zero
  // would prove little.
  test::drainEvents();
  EXPECT_EQ(mints(), 0);
  EXPECT_FALSE(first->created());

  first->generate(QStringLiteral("  Rclone Laptop  "));
  ASSERT_TRUE(settled([&] { return first->created(); }));
  const QString secret = first->secret();
  ASSERT_FALSE(secret.isEmpty());
  // The outer spaces are trimmed before sending, while the one inside the label stays.
  EXPECT_EQ(fk::webdavTokenState(nas).mints.at(0).body["label"], "Rclone Laptop");

  // The list row: the label and its date, never the secret.
  const QVariantList rows = card.rows();
  ASSERT_EQ(rows.size(), 1);
  const QVariantMap row = rows[0].toMap();
  EXPECT_EQ(row.value(QStringLiteral("label")).toString(), QStringLiteral("Rclone Laptop"));
  EXPECT_TRUE(row.value(QStringLiteral("subtitle")).toString().startsWith(QStringLiteral("Created: ")));
  // Looks through all values of the row and not only the known keys, so a field added later that
  // held the secret would fail here too.
  for (auto it = row.cbegin(); it != row.cend(); ++it) EXPECT_FALSE(it.value().toString().contains(secret));
  // The controller's state must not hold the secret either; it lives in the dialog's model.
  EXPECT_FALSE(controller->state().webDavTokens.at(0).token.has_value());

  // Copy: exactly the secret, and the notice.
  first->copy();
  // Comparing the whole list shows that there was one write and that it held nothing but the
  // secret.
  EXPECT_EQ(clipboard->texts, QStringList{secret});
  EXPECT_EQ(notices->message(), QStringLiteral("Token copied to clipboard"));

  // Reopened: an empty form.
  auto second = dialog();
  EXPECT_FALSE(second->created());
  EXPECT_TRUE(second->secret().isEmpty());
}

TEST_F(SettingsCardsTest, RefusalsKeepTheFormAndPutARevokedTokenBack) {
  WebDavTokensCardModel card(source());
  refuse("POST", "/api/v1/webdav-tokens", "Too many tokens");
  auto form = dialog();
  form->generate(QStringLiteral("NAS box"));
  // The error in the controller's state is the sign that the refusal has come back; by then still
  // no token may have been made.
  ASSERT_TRUE(settled([&] { return mints() == 0 && !form->busy() && controller->state().error.has_value(); }));
  EXPECT_FALSE(form->created());
  EXPECT_TRUE(card.rows().isEmpty());

  // The same form object is used again, which shows that a refusal leaves it ready for another
  // try.
  nas.server().clearFaults();
  form->generate(QStringLiteral("NAS box"));
  ASSERT_TRUE(settled([&] { return form->created(); }));
  const QString id = card.rows().at(0).toMap().value(QStringLiteral("id")).toString();

  // The refusal is tied to this token's path, so the id has to come from the row that was really
  // made.
  refuse("DELETE", "/api/v1/webdav-tokens/" + id.toStdString(), "Token in use");
  int changes = 0;
  QObject::connect(&card, &WebDavTokensCardModel::changed, [&] { ++changes; });
  card.revoke(id);
  EXPECT_TRUE(card.rows().isEmpty());  // at once, without asking
  // The row returns only once the NAS has refused, hence the wait; the removal above was checked
  // without one.
  ASSERT_TRUE(settled([&] { return card.rows().size() == 1; }));
  EXPECT_EQ(controller->state().error, QStringLiteral("Token in use"));
  // One signal for the row leaving and one for its return. More are allowed, since other state
  // changes signal as well.
  EXPECT_GE(changes, 2);
}

TEST_F(SettingsCardsTest, TheSwitchOffModalChecksItsCodeAndClosesOnlyOnSuccess) {
  // Enrolment is set at the fake NAS, so the controller must refresh before the card can show it.
  fk::nasAuthState(nas).totpEnrolled.insert(user);
  run(controller->refreshTotpStatus());
  TotpCardModel card(source(), notices.get());
  ASSERT_TRUE(card.enrolled());

  DisableTotpModel modal(source());
  int closes = 0;
  QObject::connect(&modal, &DisableTotpModel::closeRequested, [&] { ++closes; });
  // Requests are counted against this baseline, whatever the fixture has sent before.
  const int before = nas.server().requestCount("DELETE", "/api/v1/auth/totp");
  modal.disable(QStringLiteral("   "));
  EXPECT_EQ(modal.errorText(), QStringLiteral("Enter a code"));
  EXPECT_EQ(nas.server().requestCount("DELETE", "/api/v1/auth/totp"), before);

  modal.disable(QStringLiteral(" 000000 "));
  // Checked without waiting: the call itself must set busy and clear the "Enter a code" text left
  // by the blank try.
  EXPECT_TRUE(modal.busy());
  EXPECT_EQ(modal.errorText(), QString());
  modal.disable(QStringLiteral("111111"));  // ignored while busy
  ASSERT_TRUE(settled([&] { return !modal.busy(); }));
  EXPECT_EQ(modal.errorText(), QStringLiteral("Incorrect code. Try again."));
  // One request for two calls: "000000" was sent and refused, and "111111" never left the modal.
  EXPECT_EQ(nas.server().requestCount("DELETE", "/api/v1/auth/totp"), before + 1);
  EXPECT_EQ(closes, 0);

  modal.disable(QString::fromStdString(fk::nasAuthState(nas).totpCode));
  ASSERT_TRUE(settled([&] { return closes == 1; }));
  // The card and the modal follow the same controller, so the modal's success reaches the card
  // without a refresh here.
  EXPECT_FALSE(card.enrolled());
}

TEST_F(SettingsCardsTest, TheRequirementSwitchIsAnAdministratorsAndARefusalShowsItsText) {
  TotpCardModel card(source(), notices.get());
  EXPECT_TRUE(card.admin());
  fail("PUT", "/api/v1/device/require-totp");
  card.setRequired(true);
  EXPECT_TRUE(card.required());  // at once
  // The notice marks the arrival of the failure. Until then the switch shows the requested value,
  // so reading it earlier would prove nothing.
  ASSERT_TRUE(settled([&] { return !notices->message().isEmpty(); }));
  EXPECT_FALSE(card.required());
  // Two texts pass, so the test does not fix whether the NAS's words or the controller's own are
  // shown.
  EXPECT_TRUE(notices->message() == QStringLiteral("The NAS failed") ||
              notices->message() == QString::fromUtf8(SettingsController::kRequireTotpFailed))
      << notices->message().toStdString();

  // A member: no switch.
  const std::string member = nas.addUser("member@example.test", "Mia", "member").id;
  // Signs in as another user: the old client is closed and replaced first, then loaded() runs
  // again, so that the new card sees the member's account.
  client->close();
  client = test::nasTestClient(nas.baseUrl(), nas.signIn(member).accessToken, timers);
  loaded();
  TotpCardModel memberCard(source(), notices.get());
  EXPECT_FALSE(memberCard.admin());
}

}  // namespace
}  // namespace lk

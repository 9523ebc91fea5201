// The restore dialog's model over the real settings controller at the fake NAS: the
// pin parser, the forward-only steps, the codes pushed on the event stream (also the
// one still held when the stream starts again), and what staging sends.

#include <gtest/gtest.h>

#include "core/api/fixed_realtime_token_test_fake.h"
#include "core/api/realtime_dispatcher.h"
#include "core/api/realtime_signals.h"
#include "core/api/sse_client.h"
#include "fakes/events_routes.h"
#include "features/admin/backup/backup_admin_test_fixture.h"
#include "features/admin/backup/restore_dialog_model.h"

namespace lk {
namespace {

// Wraps the timer's sleep in a plain task, the form the fixture's run can drive to its end.
QCoro::Task<void> nap(TimerSource& timers, qint64 ms) { co_await timers.sleep(ms); }

// Written in lower case, so that its upper-case form is a different string in the parser table.
const QString kUuid = QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e");

// One row per rule of the parser. The expected error texts are spelled out in full, so a change of
// wording in the parser shows up here.
TEST(RestorePins, ParsesTheTable) {
  const QString format = QStringLiteral("Each pin must look like drive-id=/mount/path, one per line.");
  struct Case {
    const char* name;
    QString text;
    DriveMapping mapping;
    std::optional<QString> error;
  };
  // The parser keeps an id as typed, so the upper-case row expects upper case back, not a
  // normalised form.
  const QString upper = kUuid.toUpper();
  const Case cases[] = {
      {"empty", QString(), {}, std::nullopt},
      {"blank lines only", QStringLiteral("\n  \n\t\n"), {}, std::nullopt},
      {"spaces around =",
       QStringLiteral("\n  ") + kUuid + QStringLiteral("  =  /mnt/a  \n\n"),
       {{kUuid, QStringLiteral("/mnt/a")}},
       std::nullopt},
      {"upper-case id", upper + QStringLiteral("=/mnt/b"), {{upper, QStringLiteral("/mnt/b")}}, std::nullopt},
      {"= inside the path", kUuid + QStringLiteral("=/mnt/x=y"), {{kUuid, QStringLiteral("/mnt/x=y")}}, std::nullopt},
      {"no =", kUuid, {}, format},
      {"empty path", kUuid + QStringLiteral("= "), {}, format},
      {"not a uuid", QStringLiteral("drive-1=/mnt/a"), {}, format},
      {"uuid with a part too short", QStringLiteral("0f8fad5b-d9cb-469f-a165-7086772895=/a"), {}, format},
      {"duplicate",
       kUuid + QStringLiteral("=/a\n") + kUuid + QStringLiteral("=/b"),
       {},
       QStringLiteral("Drive ") + kUuid + QStringLiteral(" is pinned more than once -- remove the duplicate line.")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RestorePins pins = parseRestorePins(c.text);
    EXPECT_EQ(pins.error, c.error);
    // Refused rows compare the error text alone; their mapping column is just a filler.
    if (!c.error) {
      EXPECT_EQ(pins.mapping, c.mapping);
    }
  }
}

// Puts the dialog on top of the admin fixture with a live event stream, so codes travel the same
// road as in the app: fake NAS, stream, dispatcher, model.
class RestoreDialogTest : public test::BackupAdminFixture {
protected:
  // The failed run is put first on purpose. After filtering, index 0 is g-s3 and index 1 is
  // g-local, and the tests below rely on those positions.
  void SetUp() override {
    BackupAdminFixture::SetUp();
    withBackups([](fakes::BackupAdminNasState& st) {
      st.runs = nlohmann::ordered_json::array(
          {{{"id", "r3"}, {"generation", "g-failed"}, {"status", "failed"}, {"target", "/mnt/usb"}},
           {{"id", "r2"}, {"generation", "g-s3"}, {"status", "ok"}, {"target", "s3://bucket/home"}},
           {{"id", "r1"}, {"generation", "g-local"}, {"status", "ok"}, {"target", "/mnt/usb"}}});
      // A fixed code lets the tests wait for "246810" to appear in the field.
      st.nextOtp = "246810";
    });
  }
  void TearDown() override {
    // The order matters: the dialog holds plain pointers to the events and the backup controller,
    // and the events use the fixture's timers, so users go before what they use.
    dialog.reset();
    events.reset();
    BackupAdminFixture::TearDown();
  }
  // The dialog over the controller's runs, listening to the NAS's event stream.
  RestoreDialogModel& open() {
    // Both loads come before the dialog is built, because it takes its list of runs once, in the
    // constructor.
    loaded();
    loadedBackup();
    const std::string token = nas.signIn(user).accessToken;
    tokens = std::make_unique<test::FixedRealtimeToken>(QString::fromStdString(token));
    events = std::make_unique<RealtimeEvents>(
        timers, *tokens, dispatcher,
        [this](const QString& base, const QString& t) { return std::make_shared<SseClient>(base, t, timers); });
    RestoreDialogDeps deps;
    deps.settings = [this] { return controller.get(); };
    deps.controller = backup.get();
    deps.events = events.get();
    dialog = std::make_unique<RestoreDialogModel>(std::move(deps), backup->state().runs);
    // Connecting comes after the dialog exists, so its signal handlers are in place before the
    // first event can arrive.
    events->setConnectionState(QString::fromStdString(nas.baseUrl()));
    // Waits until the NAS counts an open stream, so that an event pushed by a test has somewhere
    // to go.
    EXPECT_TRUE(test::waitUntil([&] { return fakes::openEventStreams(nas) == 1; }));
    return *dialog;
  }
  // Confirmed and a code requested: step otp.
  void toOtp(RestoreDialogModel& d, const QString& pins = {}) {
    // Pins and confirmation are set before sendCode, which reads both at once. The padded word
    // also exercises the trimming.
    d.next();
    d.setPins(pins);
    d.setConfirmation(QStringLiteral("  RESTORE "));
    d.sendCode();
    // Waits for the step only. The pushed code travels on another connection and may come later,
    // so tests that need it wait for it themselves.
    ASSERT_TRUE(test::waitUntil([&] { return d.step() == QLatin1String("otp"); }));
  }

  RealtimeSignals counters;
  RealtimeDispatcher dispatcher{counters};
  std::unique_ptr<test::FixedRealtimeToken> tokens;
  std::unique_ptr<RealtimeEvents> events;
  std::unique_ptr<RestoreDialogModel> dialog;
};

TEST_F(RestoreDialogTest, OffersOnlyOkRunsAndConfirmsOnlyTheExactWord) {
  RestoreDialogModel& d = open();
  // Three runs are on the NAS and one has failed, which leaves two.
  ASSERT_EQ(d.runsForQml().size(), 2);
  EXPECT_EQ(d.selectedGeneration(), QStringLiteral("g-s3"));
  // A default-constructed run does not have the status "ok", so the filter drops it.
  EXPECT_TRUE(RestoreDialogModel::offeredRuns({AdminBackupRun()}).isEmpty()) << "running is never offered";
  d.next();
  EXPECT_EQ(d.step(), QStringLiteral("confirm"));
  d.select(1);
  EXPECT_EQ(d.selectedGeneration(), QStringLiteral("g-s3")) << "the choice is made in the first step only";
  // Wrong in four ways: case, a missing letter, an inner space, and nothing at all.
  for (const char* typed : {"restore", "RESTOR", "RE STORE", ""}) {
    d.setConfirmation(QString::fromLatin1(typed));
    EXPECT_FALSE(d.canSendCode()) << typed;
  }
  d.setConfirmation(QStringLiteral(" RESTORE\t"));
  EXPECT_TRUE(d.canSendCode());
  // A pin refused stops before any code is asked for.
  d.setPins(QStringLiteral("not-a-drive=/mnt"));
  d.sendCode();
  // Gives a request started by mistake the chance to go out before its absence is checked.
  test::drainEvents();
  EXPECT_EQ(d.mappingError(), QStringLiteral("Each pin must look like drive-id=/mount/path, one per line."));
  EXPECT_TRUE(calls("POST", "/api/v1/admin/device/reset-claim/otp").empty());
}

TEST_F(RestoreDialogTest, CodeEventsFillTheFieldInAnyStepAndNeverSubmit) {
  RestoreDialogModel& d = open();
  d.next();  // still on confirm: the code waits in the field
  fakes::pushEvent(nas, {{"type", "device:reset-otp"}, {"data", {{"otp", "111111"}}}});
  ASSERT_TRUE(test::waitUntil([&] { return d.code() == QLatin1String("111111"); }));
  // An empty code, no code, a number in place of text, and a code under another event type: none
  // may replace "111111".
  for (const nlohmann::json& ignored :
       {nlohmann::json{{"type", "device:reset-otp"}, {"data", {{"otp", ""}}}},
        nlohmann::json{{"type", "device:reset-otp"}, {"data", nlohmann::json::object()}},
        nlohmann::json{{"type", "device:reset-otp"}, {"data", {{"otp", 5}}}},
        nlohmann::json{{"type", "access:request"}, {"data", {{"otp", "999999"}}}}})
    fakes::pushEvent(nas, ignored);
  // A marker pushed last. Once it is the latest event, the four before it have been through the
  // model, so the unchanged code below means they were ignored and not merely late.
  fakes::pushEvent(nas, {{"type", "file:renamed"}, {"data", nlohmann::json::object()}});
  ASSERT_TRUE(test::waitUntil([&] {
    return events->latestEvent() &&
           events->latestEvent()->value(QStringLiteral("type")) == QLatin1String("file:renamed");
  }));
  EXPECT_EQ(d.code(), QStringLiteral("111111"));
  EXPECT_EQ(d.step(), QStringLiteral("confirm"));
  EXPECT_TRUE(calls("POST", kRestore).empty());
}

TEST_F(RestoreDialogTest, TheCodeHeldWhileTheStreamStartsAgainCounts) {
  RestoreDialogModel& d = open();
  toOtp(d);
  // The code the NAS pushed for the request fills the field.
  ASSERT_TRUE(test::waitUntil([&] { return d.code() == QLatin1String("246810"); }));
  // Emptied first, so that seeing "246810" again can only come from the replay of the held event.
  d.setCode(QString());
  // The stream drops and comes back: the event it still holds is read again.
  fakes::dropEventStreams(nas);
  ASSERT_TRUE(test::waitUntil([&] {
    // Each poll sleeps a little more than one backoff step, which lets the reconnect delay run
    // out; longer delays are covered by further polls.
    run(nap(timers, RealtimeEvents::kBackoffStepMs + 10));
    return d.code() == QLatin1String("246810");
  }));
}

TEST_F(RestoreDialogTest, StagesS3AndLocalTargetsWithTheKeptPins) {
  struct Case {
    int run;
    const char* kind;
    std::optional<std::string> path;
  };
  // The first number is an index into the offered runs. An unset path means the request must leave
  // the field out, not send it empty.
  const Case cases[] = {{0, "s3", std::nullopt}, {1, "local", "/mnt/usb"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    RestoreDialogModel& d = open();
    d.select(c.run);
    toOtp(d, kUuid + QStringLiteral("=/mnt/a"));
    // Needed before staging: with an empty code runSubmit returns at once and the step would stay
    // otp.
    ASSERT_TRUE(test::waitUntil([&] { return d.code() == QLatin1String("246810"); }));
    // Awaited directly instead of through submit, so the outcome is settled when the next line
    // reads it.
    run(d.runSubmit());
    ASSERT_EQ(d.step(), QStringLiteral("done")) << d.error().toStdString();
    const auto sent = calls("POST", kRestore).back();
    EXPECT_EQ(sent.body["target_kind"], c.kind);
    EXPECT_EQ(sent.body.contains("target_path"), c.path.has_value());
    if (c.path) {
      EXPECT_EQ(sent.body["target_path"], *c.path);
    }
    EXPECT_EQ(sent.body["drive_mapping"], (nlohmann::ordered_json{{kUuid.toStdString(), "/mnt/a"}}));
    EXPECT_EQ(d.stagedForQml().value(QStringLiteral("warning")).toString().isEmpty(), false);
    // The controller reads the staged restore again by itself.
    ASSERT_TRUE(test::waitUntil([&] { return backup->state().stagedRestore.staged; }));
    // Lowers the staged flag, so that one left from this round cannot satisfy the wait above in
    // the next.
    withBackups([](fakes::BackupAdminNasState& st) {
      st.staged = {{"staged", false}};
      st.nextOtp = "246810";
    });
    // Two dialogs run within one test, so the fixture is rebuilt by hand. The reference d is dead
    // from here on; the framework's own teardown handles the last setup.
    TearDown();
    SetUp();
  }
}

TEST_F(RestoreDialogTest, AnInvalidCodeIsEmptiedAndOtherFailuresKeepTheStep) {
  RestoreDialogModel& d = open();
  toOtp(d);
  // The spaces check that trimming happens on the way out, while the field keeps what was typed.
  d.setCode(QStringLiteral(" 000000 "));
  run(d.runSubmit());
  EXPECT_EQ(d.step(), QStringLiteral("otp"));
  EXPECT_EQ(d.code(), QString());
  EXPECT_EQ(d.error(), QString::fromUtf8(RestoreDialogModel::kCodeInvalid));
  EXPECT_EQ(calls("POST", kRestore).back().body["otp"], "000000") << "sent trimmed";
  // A failed code request stays where it is, with the NAS's message.
  nas.server().setFault("POST", "/api/v1/admin/device/reset-claim/otp",
                        {.status = 429, .body = R"({"error_code":"RATE_LIMITED","message":"Slow down"})"});
  // The step changes only after a request succeeds, so a failed resend leaves the dialog on otp
  // with busy lowered and ready for another try.
  run(d.runRequestCode());
  EXPECT_EQ(d.step(), QStringLiteral("otp"));
  EXPECT_EQ(d.error(), QStringLiteral("Could not send a code: Slow down"));
  EXPECT_FALSE(d.busy());
}

}  // namespace
}  // namespace lk

/*
 * Exercises the controller against a real outbox, log buffer, trail and registry in a temporary
 * folder, with the sinks replaced by test doubles and time driven by a virtual timer source. The
 * fixture wires these together in make, which a test can call again to move to another folder.
 * Tests then follow a report from draft through build to submit or email and look at what reached
 * a sink. Deliveries run in the background, so tests that wait for one step the virtual clock in
 * short pauses until the sink has seen the report.
 */
#include "core/bugreport/bug_report_controller.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <stdexcept>

#include "core/bugreport/breadcrumb_trail.h"
#include "core/bugreport/file_log_store.h"
#include "core/bugreport/log_buffer.h"
#include "core/bugreport/multi_sink.h"
#include "core/bugreport/outbox.h"
#include "core/bugreport/redaction.h"
#include "core/bugreport/signal_registry.h"
#include "core/utils/pending.h"
#include "support/test_support.h"
#include "support/virtual_timer_source.h"

// Sits in the global namespace, where QString lives, so that GoogleTest finds it by
// argument-dependent lookup and prints the text when an expectation fails.
static void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace lk {
namespace {

// A sink that records what reached it and answers with a fixed result.
class RecordingSink final : public ReportSink {
public:
  explicit RecordingSink(QString id, SinkResult answer = {SinkStatus::ok, std::nullopt, std::nullopt})
      : id_(std::move(id)), answer_(std::move(answer)) {}
  QString id() const override { return id_; }
  QCoro::Task<SinkResult> send(BugReport report) override {
    received.append(report);
    SinkResult result = answer_;
    co_return result;
  }
  QList<BugReport> received;

private:
  QString id_;
  SinkResult answer_;
};

// A destination that takes the report and answers only when the test lets it.
class HeldSink final : public ReportSink {
public:
  // The test keeps its own pointer to the same Pending, which is how it releases a send that is
  // already waiting.
  explicit HeldSink(std::shared_ptr<Pending<void>> answer) : answer_(std::move(answer)) {}
  QString id() const override { return QStringLiteral("nas"); }
  QCoro::Task<SinkResult> send(BugReport) override {
    // Counted before the wait, so a test can tell that a delivery has begun although it has no
    // answer yet.
    ++sent;
    co_await *answer_;
    co_return SinkResult{SinkStatus::ok, std::nullopt, std::nullopt};
  }
  int sent = 0;

private:
  std::shared_ptr<Pending<void>> answer_;
};

// Takes the timer source by reference across a suspension, so the source must outlive the task;
// callers here run it to its end at once.
QCoro::Task<void> pause(TimerSource& timers, qint64 ms) { co_await timers.sleep(ms); }

Attachment image(const QString& name) {
  return Attachment{AttachmentKind::image, QStringLiteral("image/png"), name, QByteArray("png")};
}
Attachment screenshot(const QString& name) {
  return Attachment{AttachmentKind::screenshot, QStringLiteral("image/jpeg"), name, QByteArray("jpg")};
}

class BugReportControllerTest : public ::testing::Test {
protected:
  BugReportControllerTest() { make(dir.path()); }

  // Builds a new log buffer, outbox and controller over the given folder, while the sinks,
  // registry, trail and uid carry over. The old controller goes first because it shares ownership
  // of the old outbox, which would otherwise outlive its own reset.
  void make(const QString& supportDir) {
    controller.reset();
    outbox.reset();
    logs = std::make_shared<LogBuffer>(std::make_shared<FileLogStore>(supportDir));
    outbox = std::make_shared<Outbox>(supportDir, std::make_shared<MultiSink>(QList<std::shared_ptr<ReportSink>>{nas}),
                                      timers);
    registry->registerSignal(QStringLiteral("app.version"), [] { return QStringLiteral("1.4.0"); });
    BugReportController::Deps deps;
    deps.fileShare = share;
    deps.logBuffer = logs;
    deps.outbox = outbox;
    deps.registry = registry;
    // Captured by value: supportDir is a reference parameter, and the controller calls this after
    // make has returned.
    deps.appSupportDir = [supportDir] { return supportDir; };
    deps.trail = trail;
    // Reads the member at the time of the call, so a test can change uid after the controller
    // exists and see the new value in the next build.
    deps.reporterUid = [this] { return uid; };
    deps.now = [this] { return timers->now(); };
    controller = std::make_unique<BugReportController>(std::move(deps));
  }

  // Opens a new draft per call, so two reports built this way have different ids.
  BugReport build(const QList<Attachment>& attachments, const QString& contact = {},
                  const QString& description = QStringLiteral("It stalls")) {
    return controller->build(controller->openDraft(std::nullopt), attachments, contact, description);
  }
  // The argument error's text, or "" when build passed.
  std::string buildError(const QList<Attachment>& attachments, const QString& description) {
    // Catches just the argument error; another exception type escapes and fails the test instead
    // of passing as a message.
    try {
      build(attachments, {}, description);
      return {};
    } catch (const std::invalid_argument& e) {
      return e.what();
    }
  }

  test::TempDir dir;
  std::shared_ptr<test::VirtualTimerSource> timers = std::make_shared<test::VirtualTimerSource>();
  std::shared_ptr<RecordingSink> nas = std::make_shared<RecordingSink>(QStringLiteral("nas"));
  // Answers with a status and message unlike the default ok, so a test can tell that this sink's
  // own result came back.
  std::shared_ptr<RecordingSink> share = std::make_shared<RecordingSink>(
      QStringLiteral("file_share"), SinkResult{SinkStatus::retryable, QStringLiteral("no mail client"), std::nullopt});
  std::shared_ptr<SignalRegistry> registry = std::make_shared<SignalRegistry>();
  std::shared_ptr<BreadcrumbTrail> trail = std::make_shared<BreadcrumbTrail>();
  std::shared_ptr<LogBuffer> logs;
  std::shared_ptr<Outbox> outbox;
  std::optional<QString> uid = QStringLiteral("user-1");
  // Declared last and therefore destroyed first, while uid and timers, which its callbacks reach
  // through this, still exist.
  std::unique_ptr<BugReportController> controller;
};

TEST_F(BugReportControllerTest, RequestOpenCountsAndAnswersThePreviousValue) {
  int told = 0;
  QObject::connect(controller.get(), &BugReportController::openRequestsChanged, [&told] { ++told; });
  EXPECT_EQ(controller->requestOpen(), 0);
  EXPECT_EQ(controller->requestOpen(), 1);
  EXPECT_EQ(controller->openRequests(), 2);
  EXPECT_EQ(told, 2);
}

TEST_F(BugReportControllerTest, DraftIsASnapshotOfItsMoment) {
  logs->recordNow(LogEntry(QStringLiteral("files"), QStringLiteral("info"), QStringLiteral("before")));
  trail->add(Breadcrumb(BreadcrumbKind::navigation, QStringLiteral("router"), QStringLiteral("/files")));
  const Attachment shot = screenshot(QStringLiteral("Screenshot"));
  const ReportDraft draft = controller->openDraft(shot);
  // Recorded after the draft was taken; the sizes of 1 below would become 2 if the draft shared
  // the live buffers.
  logs->recordNow(LogEntry(QStringLiteral("files"), QStringLiteral("info"), QStringLiteral("while open")));
  trail->add(Breadcrumb(BreadcrumbKind::navigation, QStringLiteral("router"), QStringLiteral("/settings")));

  ASSERT_EQ(draft.logs.size(), 1);
  EXPECT_EQ(draft.logs[0].message(), QStringLiteral("before"));
  ASSERT_EQ(draft.breadcrumbs.size(), 1);
  EXPECT_EQ(draft.signalValues.value(QStringLiteral("app.version")), QStringLiteral("1.4.0"));
  EXPECT_EQ(draft.screenshot, shot);
  EXPECT_EQ(draft.createdAt.timeSpec(), Qt::UTC);
  EXPECT_EQ(draft.createdAt, timers->now());
  // A second draft under the same unmoved clock still differs in id, so the id does not hang on
  // the time alone.
  EXPECT_NE(controller->openDraft(std::nullopt).id, draft.id);
  // The report keeps the draft's lines, not the later ones.
  const BugReport report = controller->build(draft, {}, {}, QStringLiteral("x"));
  EXPECT_EQ(report.currentLogs().size(), 1);
  EXPECT_EQ(report.id(), draft.id);
}

TEST_F(BugReportControllerTest, BuildRefusesTooManyImagesAndTooLongText) {
  const QList<Attachment> four = {image("1"), image("2"), image("3"), image("4")};
  const QString ascii(BugReportController::kMaxTextBytes, u'a');
  // "é" is two bytes in UTF-8: 16,384 of them are exactly at the bound.
  const QString twoByte(BugReportController::kMaxTextBytes / 2, QChar(0xE9));
  // An empty error means build must accept the input.
  struct Case {
    const char* what;
    QList<Attachment> attachments;
    QString description;
    std::string error;
  };
  // The length rows sit on both sides of the bound: 16,384 two-byte letters make 32,768 bytes and
  // pass, one more makes 32,770 and fails. A check on QString::size() would wrongly accept that
  // last one, since it counts 16,385 units.
  const Case cases[] = {
      {"five images", four + QList<Attachment>{image("5")}, "x", "at most 4 images"},
      {"four images and a screenshot", four + QList<Attachment>{screenshot("s")}, "x", ""},
      {"screenshots do not count",
       {screenshot("a"), screenshot("b"), screenshot("c"), image("1"), image("2")},
       "x",
       ""},
      {"32768 bytes", {}, ascii, ""},
      {"32768 bytes of two-byte letters", {}, twoByte, ""},
      {"one byte more", {}, ascii + u'a', "text exceeds 32768 bytes"},
      {"one two-byte letter more", {}, twoByte + QChar(0xE9), "text exceeds 32768 bytes"},
      {"images are checked first", four + QList<Attachment>{image("5")}, ascii + u'a', "at most 4 images"},
  };
  for (const Case& c : cases) EXPECT_EQ(buildError(c.attachments, c.description), c.error) << c.what;
}

TEST_F(BugReportControllerTest, BuildCountsTheMaskedText) {
  // A text whose masked form is shorter than the bound passes however long the secret was.
  const QString secret = QStringLiteral("Authorization: Bearer ") + QString(40000, u'x');
  // The raw text has over 40,000 bytes, so a check made before masking would refuse it.
  const QString masked = redactSecrets(secret);
  // Guards the premise: if masking did not shorten the text below the bound, the expectations
  // after it would prove nothing.
  ASSERT_LT(masked.toUtf8().size(), BugReportController::kMaxTextBytes);
  EXPECT_EQ(buildError({}, secret), "");
  EXPECT_EQ(build({}, {}, secret).text(), masked);
}

TEST_F(BugReportControllerTest, BuildOrdersScreenshotsFirstAndTakesContactAndUidAsTheyAreNow) {
  const ReportDraft draft = controller->openDraft(std::nullopt);
  // Changed after openDraft, so the expected user-2 shows that build asks for the uid itself and
  // does not take it from the draft.
  uid = QStringLiteral("user-2");  // signed in as someone else since the sheet opened
  const QList<Attachment> given = {image("a"), screenshot("s1"), image("b"), screenshot("s2")};
  // The outer blanks must go and the rest must come through unmasked, unlike the description.
  const QString contact = QStringLiteral("  me@example.com password=hunter2 \n");
  const BugReport report = controller->build(draft, given, contact, QStringLiteral("It stalls"));

  QStringList names;
  for (const Attachment& a : report.attachments()) names.append(a.name);
  EXPECT_EQ(names, (QStringList{"s1", "s2", "a", "b"}));
  EXPECT_EQ(report.reporterUid(), QStringLiteral("user-2"));
  EXPECT_EQ(report.contact(), QStringLiteral("me@example.com password=hunter2"));

  // Now the uid callback answers none, and a contact that is empty or all whitespace must become
  // an absent value, not an empty string.
  uid.reset();
  const QString blanks[] = {QString(), QStringLiteral("   \t\n")};
  for (const QString& blank : blanks) {
    const BugReport plain = controller->build(draft, {}, blank, QStringLiteral("x"));
    EXPECT_FALSE(plain.contact().has_value());
    EXPECT_FALSE(plain.reporterUid().has_value());
  }
}

TEST_F(BugReportControllerTest, SubmitStoresTheReportAndStartsADelivery) {
  const BugReport report = build({image("a")});
  test::runTaskVirtual(controller->submit(report), *timers);
  // The submit task may end before the delivery does, so this steps the clock by 10 ms at a time,
  // at most 100 times, and stops once the report has arrived.
  for (int i = 0; i < 100 && nas->received.isEmpty(); ++i) test::runTaskVirtual(pause(*timers, 10), *timers);
  ASSERT_EQ(nas->received.size(), 1);
  EXPECT_EQ(nas->received[0].id(), report.id());
}

TEST_F(BugReportControllerTest, SubmitIsDoneOnceStoredWhileTheDeliveryStillRuns) {
  const std::shared_ptr<Pending<void>> answer = Pending<void>::create();
  const auto held = std::make_shared<HeldSink>(answer);
  const auto heldOutbox = std::make_shared<Outbox>(
      dir.path(), std::make_shared<MultiSink>(QList<std::shared_ptr<ReportSink>>{held}), timers);
  // A copy of the fixture's collaborators with just the outbox exchanged, so the second controller
  // shares the same clock, trail and registry.
  BugReportController::Deps deps = controller->deps();
  deps.outbox = heldOutbox;
  BugReportController heldController(std::move(deps));
  const BugReport report = build({});
  // Waiting for the delivery would never end: the destination has not answered.
  EXPECT_NO_THROW(test::runTaskVirtual(heldController.submit(report), *timers, 50, 3000));
  // One entry in the pending folder shows that the report was on disk by the time submit finished,
  // with the destination still silent.
  EXPECT_EQ(QDir(heldOutbox->pendingFolder()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size(), 1);
  for (int i = 0; i < 100 && held->sent == 0; ++i) test::runTaskVirtual(pause(*timers, 10), *timers);
  EXPECT_EQ(held->sent, 1);
  // Releases the held send and gives the delivery 20 short pauses to run on before the local
  // controller and outbox are destroyed.
  answer->set();
  for (int i = 0; i < 20; ++i) test::runTaskVirtual(pause(*timers, 10), *timers);
}

TEST_F(BugReportControllerTest, SubmitPassesOnAFailureToStore) {
  // A support folder below a plain file cannot be made, not even by root.
  const QString blocker = dir.file(QStringLiteral("plain"));
  test::writeFile(blocker, "x");
  // Rebuilds everything over the impossible folder; nas is kept, so the check at the end still
  // watches the sink the new outbox would deliver to.
  make(blocker + QStringLiteral("/support"));
  const BugReport report = build({});
  // Any exception type will do, as the point is that submit lets the storing error through and
  // does not swallow it as it does a failed delivery.
  EXPECT_ANY_THROW(test::runTaskVirtual(controller->submit(report), *timers));
  EXPECT_TRUE(nas->received.isEmpty());
}

TEST_F(BugReportControllerTest, EmailAnswersTheFileShareSinksResult) {
  const BugReport report = build({});
  const SinkResult result = test::runTaskVirtual(controller->email(report), *timers);
  EXPECT_EQ(result.status, SinkStatus::retryable);
  EXPECT_EQ(result.message, QStringLiteral("no mail client"));
  // One report at the share sink, with the id that was passed in, shows that email calls the sink
  // directly and just once.
  ASSERT_EQ(share->received.size(), 1);
  EXPECT_EQ(share->received[0].id(), report.id());
}

}  // namespace
}  // namespace lk

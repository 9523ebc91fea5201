/*
 * Drives the report sheet's model through its public calls against a scripted reporter, and checks
 * what the sheet would show, what gets stored and when it asks to close. A test calls start() with
 * a draft and a backend, sets the input, then begins a send that waits on a gate. While the gate
 * is shut the busy state can be observed, and opening it lets the send finish or fail. The
 * reporter's state sits behind shared pointers, so a test can change an outcome after the backend
 * has been handed over and still read the results once the model is gone.
 */
#include "features/bugreport/report_sheet_model.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <memory>
#include <stdexcept>
#include <vector>

#include "core/bugreport/bug_report_controller.h"
#include "core/bugreport/bug_report_images.h"
#include "core/utils/pending.h"
#include "support/test_support.h"

namespace lk {
namespace {

// The content is filler, since the tests look at kind, name and size. The type stays image/png
// even for a name ending in .jpg.
Attachment picture(AttachmentKind kind, const QString& name, qsizetype bytes) {
  return Attachment{kind, QStringLiteral("image/png"), name, QByteArray(bytes, 'x')};
}

// The reporter as the sheet sees it: builds record what they were given, sends wait
// for a gate the test opens (or fails).
struct FakeReporter {
  // Shared pointers, because the backend's functions copy them: a later write such as
  // *reporter.failStore = false reaches a model that has already been started.
  std::shared_ptr<Pending<void>> gate = Pending<void>::create();
  std::shared_ptr<std::vector<BugReport>> stored = std::make_shared<std::vector<BugReport>>();
  std::shared_ptr<std::vector<std::optional<Attachment>>> picks =
      std::make_shared<std::vector<std::optional<Attachment>>>();
  std::shared_ptr<SinkResult> emailResult = std::make_shared<SinkResult>(SinkResult{SinkStatus::ok, {}, {}});
  std::shared_ptr<bool> failStore = std::make_shared<bool>(false);
  std::shared_ptr<bool> refuseBuild = std::make_shared<bool>(false);

  // A static coroutine with by-value parameters: they are copied into the coroutine's frame, so a
  // store still waiting at the gate keeps its gate, flag and list alive after the model and its
  // backend are destroyed.
  static QCoro::Task<void> store(std::shared_ptr<Pending<void>> gate, std::shared_ptr<bool> fail,
                                 std::shared_ptr<std::vector<BugReport>> stored, BugReport report) {
    co_await *gate;
    // Read after the gate opens, so the outcome is settled at that moment and not when the send
    // began. The throw comes before push_back, which means a failed store leaves no report behind.
    if (*fail) throw std::runtime_error("disk full");
    stored->push_back(std::move(report));
  }
  static QCoro::Task<SinkResult> share(std::shared_ptr<Pending<void>> gate, std::shared_ptr<SinkResult> result) {
    co_await *gate;
    // A permanent status with the message "throw" is the script's mark for a hand-off that raises
    // an exception. Other results, failures included, are returned as they are.
    if (result->status == SinkStatus::permanent && result->message == QStringLiteral("throw"))
      throw std::runtime_error("no mail program");
    co_return SinkResult(*result);
  }
  static QCoro::Task<std::optional<Attachment>> pick(std::shared_ptr<std::vector<std::optional<Attachment>>> picks) {
    // An empty queue acts like a picker closed without a choice. A queued nullopt gives the same
    // answer, which lets a test place a cancelled pick between two real ones.
    if (picks->empty()) co_return std::nullopt;
    // Copied out before the erase, which would otherwise leave a reference to the removed element.
    std::optional<Attachment> next = picks->front();
    picks->erase(picks->begin());
    co_return next;
  }

  ReportSheetModel::Backend backend() const {
    ReportSheetModel::Backend b;
    // Fills the report from exactly what the model passes in, so the stored report shows any
    // trimming or leaving out the model did first. A refusal is thrown here at once, before a send
    // task exists.
    b.build = [refuse = refuseBuild](const QList<Attachment>& attachments, const QString& contact,
                                     const QString& description) {
      if (*refuse) throw std::invalid_argument("text exceeds 32768 bytes");
      BugReport::Fields fields;
      fields.id = QStringLiteral("r1");
      fields.createdAt = QDateTime::currentDateTimeUtc();
      fields.text = description;
      fields.attachments = attachments;
      fields.contact = contact;
      return BugReport(std::move(fields));
    };
    // The lambda is not a coroutine itself. It hands its captures to store() as arguments, so the
    // running task does not depend on the lambda object staying alive.
    b.submit = [g = gate, f = failStore, s = stored](BugReport report) { return store(g, f, s, std::move(report)); };
    b.email = [g = gate, r = emailResult](BugReport) { return share(g, r); };
    b.pickImage = [p = picks] { return pick(p); };
    return b;
  }
};

// The counts set how many breadcrumbs and log lines the draft holds, with the previous session's
// lines kept in a list of their own. The two signal values are fixed, and the consent test expects
// them back in this order.
ReportDraft draftWith(std::optional<Attachment> screenshot, int crumbs = 0, int logs = 0, int previous = 0) {
  ReportDraft draft;
  draft.id = QStringLiteral("r1");
  draft.createdAt = QDateTime::currentDateTimeUtc();
  draft.signalValues.set(QStringLiteral("app_version"), QStringLiteral("1.2.3"));
  draft.signalValues.set(QStringLiteral("nas_connected"), QStringLiteral("true"));
  for (int i = 0; i < crumbs; ++i)
    draft.breadcrumbs.append(Breadcrumb(BreadcrumbKind::navigation, QStringLiteral("nav"), QStringLiteral("/")));
  for (int i = 0; i < logs; ++i) draft.logs.append(LogEntry(QStringLiteral("test"), QStringLiteral("info"), "x"));
  for (int i = 0; i < previous; ++i)
    draft.previousSession.append(LogEntry(QStringLiteral("test"), QStringLiteral("info"), "y"));
  draft.screenshot = std::move(screenshot);
  return draft;
}

// The "<open>" marker keeps a sheet that never asked to close apart from one that closed with
// null, whose text would be empty. With several emissions the last one counts.
QString closedWith(const QSignalSpy& spy) {
  return spy.isEmpty() ? QStringLiteral("<open>") : spy.last().at(0).toString();
}

// Holds one reporter with its gate shut at the start. Tests that loop over cases make their own
// reporter instead, because an opened gate and stored reports would carry over from case to case.
class ReportSheetModelTest : public ::testing::Test {
protected:
  // Runs after the test body's locals are gone. A send still held at the gate is released and then
  // given the event loop, so that it ends before the reporter is destroyed.
  void TearDown() override {
    if (!reporter.gate->done()) reporter.gate->set();
    test::drainEvents();
  }
  void openGate() {
    reporter.gate->set();
    test::drainEvents();
  }
  FakeReporter reporter;
};

// Pins the size limit as inclusive: 716,800 bytes stay and 716,801 are left out. The omission is
// visible straight after start(), is repeated in the closing toast, and does not stop the report
// from being stored without an attachment.
TEST_F(ReportSheetModelTest, ScreenshotOverTheLimitIsLeftOutAtTheStart) {
  struct Case {
    qsizetype bytes;
    bool kept;
    const char* toast;
  };
  const Case cases[] = {
      {716'800, true, "Saved. It will be sent when a connection is available."},
      {716'801, false, "Saved. It will be sent when a connection is available. Screenshot was too large to include."},
  };
  for (const Case& c : cases) {
    FakeReporter each;
    ReportSheetModel model;
    QSignalSpy closed(&model, &ReportSheetModel::closeRequested);
    model.start(draftWith(picture(AttachmentKind::screenshot, QStringLiteral("screenshot.jpg"), c.bytes)),
                each.backend());
    EXPECT_EQ(model.hasScreenshot(), c.kept) << c.bytes;
    EXPECT_EQ(model.screenshotShown(), c.kept) << c.bytes;
    // The line says "Screenshot" and not "screenshot.jpg": an omitted screenshot goes by a fixed
    // label, whereas picked images go by their file names.
    EXPECT_EQ(model.droppedLines(),
              c.kept ? QStringList() : QStringList{QStringLiteral("Screenshot was too large to include.")});
    model.setDescription(QStringLiteral("It broke"));
    model.submit();
    // Opened after submit(), so the send has to wait and resume before the sheet closes.
    each.gate->set();
    ASSERT_TRUE(test::waitUntil([&] { return !closed.isEmpty(); }));
    EXPECT_EQ(closedWith(closed), QString::fromUtf8(c.toast));
    ASSERT_EQ(each.stored->size(), 1u);
    EXPECT_EQ(each.stored->front().attachments().size(), c.kept ? 1 : 0) << c.bytes;
  }
}

// Follows the image list through oversized picks, a cancelled pick, a full list and a removal,
// then checks that the closing toast names just the two oversized files.
TEST_F(ReportSheetModelTest, PickedImagesFillFourPlacesAndTooLargeOnesAreNamed) {
  ReportSheetModel model;
  QSignalSpy closed(&model, &ReportSheetModel::closeRequested);
  model.start(draftWith(std::nullopt), reporter.backend());
  *reporter.picks = {picture(AttachmentKind::image, QStringLiteral("a.png"), 716'801), std::nullopt,
                     picture(AttachmentKind::image, QStringLiteral("b.png"), 900'000)};
  // Of the three picks, 716,801 and 900,000 bytes are over the limit and the middle one is
  // cancelled. The cancelled pick adds neither an image nor a dropped name.
  for (int i = 0; i < 3; ++i) test::runTask(model.runAttach());
  EXPECT_TRUE(model.images().isEmpty());
  EXPECT_EQ(model.dropped(), (QStringList{QStringLiteral("a.png"), QStringLiteral("b.png")}));

  for (int i = 1; i <= 4; ++i)
    reporter.picks->push_back(picture(AttachmentKind::image, QStringLiteral("p%1.png").arg(i), 10));
  for (int i = 0; i < 4; ++i) test::runTask(model.runAttach());
  EXPECT_EQ(model.images().size(), 4);
  EXPECT_FALSE(model.canAttach());
  // Queued as bait: if the fifth call reached the picker, this entry would be taken and the queue
  // would be empty instead of holding one.
  reporter.picks->push_back(picture(AttachmentKind::image, QStringLiteral("fifth.png"), 10));
  test::runTask(model.runAttach());
  EXPECT_EQ(model.images().size(), 4);
  EXPECT_EQ(reporter.picks->size(), 1u) << "no picker opens with four images attached";

  // Removing index 1 takes out p2.png and moves p3.png into its place. A removed image is not a
  // dropped one, so p2.png must not appear in the toast below.
  model.removeImage(1);
  EXPECT_TRUE(model.canAttach());
  EXPECT_EQ(model.images().at(1).name, QStringLiteral("p3.png"));

  model.setDescription(QStringLiteral("x"));
  model.submit();
  openGate();
  ASSERT_TRUE(test::waitUntil([&] { return !closed.isEmpty(); }));
  EXPECT_EQ(closedWith(closed),
            QStringLiteral("Saved. It will be sent when a connection is available. a.png, b.png were too large to "
                           "include."));
}

// The co_return is never reached, but it makes this a coroutine. The exception is therefore kept
// in the task and surfaces where the task is awaited, not at the call.
QCoro::Task<std::optional<Attachment>> pickFarTooLarge() {
  throw BugReportImageTooLarge(QStringLiteral("movie.png"));
  co_return std::nullopt;
}

// Here the picker itself fails on size, so there is no attachment to measure and the name has to
// come from the exception. Attaching must stay possible afterwards.
TEST_F(ReportSheetModelTest, AFileTooLargeToReadIsNamedAsLeftOut) {
  ReportSheetModel model;
  ReportSheetModel::Backend backend = reporter.backend();
  backend.pickImage = [] { return pickFarTooLarge(); };
  model.start(draftWith(std::nullopt), std::move(backend));
  test::runTask(model.runAttach());
  EXPECT_TRUE(model.images().isEmpty());
  EXPECT_EQ(model.dropped(), QStringList{QStringLiteral("movie.png")});
  EXPECT_TRUE(model.canAttach());
}

// With consent given, the screenshot comes first and the picked image second. Withdrawing it hides
// the preview bytes, cuts the attachments from two to one and changes the summary's wording, while
// the picked image stays.
TEST_F(ReportSheetModelTest, UntickedConsentSendsNoScreenshotAndSaysSo) {
  ReportSheetModel model;
  model.start(draftWith(picture(AttachmentKind::screenshot, QStringLiteral("screenshot.jpg"), 100), 1, 1, 0),
              reporter.backend());
  *reporter.picks = {picture(AttachmentKind::image, QStringLiteral("a.png"), 10)};
  test::runTask(model.runAttach());
  EXPECT_EQ(model.attachments().size(), 2);
  EXPECT_EQ(model.attachments().front().kind, AttachmentKind::screenshot);
  EXPECT_TRUE(
      model.detailsSummary().startsWith(QStringLiteral("Your description, the screenshot and images above, "
                                                       "1 breadcrumb (screens and requests), 1 log line,")));
  model.setIncludeScreenshot(false);
  EXPECT_FALSE(model.screenshotShown());
  EXPECT_TRUE(model.screenshotBytes().isEmpty());
  EXPECT_EQ(model.attachments().size(), 1);
  EXPECT_TRUE(model.detailsSummary().startsWith(QStringLiteral("Your description, the images above, ")));
  EXPECT_EQ(model.signalLines(),
            (QStringList{QStringLiteral("app_version: 1.2.3"), QStringLiteral("nas_connected: true")}));
}

// One line from this session and two from the previous one are shown as a single total of 3.
TEST_F(ReportSheetModelTest, LogLinesCountBothSessions) {
  ReportSheetModel model;
  model.start(draftWith(std::nullopt, 0, 1, 2), reporter.backend());
  EXPECT_EQ(model.detailsSummary(),
            QStringLiteral("Your description, the images above, 0 breadcrumbs (screens and requests), 3 log lines, "
                           "and these details:"));
}

// Runs both refusals through both ways out, four runs in all. Blank input is caught by the model's
// own check, while the too long text comes from an exception out of build, which the model turns
// into its own wording.
TEST_F(ReportSheetModelTest, RefusedInputShowsItsTextAndSendsNothing) {
  struct Case {
    const char* what;
    QString description;
    bool buildRefuses;
    QString error;
  };
  const Case cases[] = {
      {"blank", QStringLiteral(" \n\t  \n"), false, QStringLiteral("Please describe what went wrong.")},
      {"too long after masking", QStringLiteral("long"), true,
       QStringLiteral("That description is too long to send (max 32KB). Please shorten it and try again.")},
  };
  for (const Case& c : cases) {
    for (const bool viaEmail : {false, true}) {
      FakeReporter each;
      *each.refuseBuild = c.buildRefuses;
      // Open from the start, so a store that slipped past the check would run to its end and show
      // up in the stored list.
      each.gate->set();
      ReportSheetModel model;
      QSignalSpy closed(&model, &ReportSheetModel::closeRequested);
      model.start(draftWith(std::nullopt), each.backend());
      model.setDescription(c.description);
      test::runTask(viaEmail ? model.runEmail() : model.runSubmit());
      EXPECT_EQ(model.error(), c.error) << c.what;
      EXPECT_FALSE(model.busy()) << c.what;
      EXPECT_TRUE(closed.isEmpty()) << c.what;
      EXPECT_TRUE(each.stored->empty()) << c.what;
    }
  }
}

// Walks through a failed send and a retry on the same model. Input has to survive the failure as
// typed, and the report that is finally stored carries the trimmed description.
TEST_F(ReportSheetModelTest, SendIsBusyUntilStoredAndAFailureKeepsTheInput) {
  ReportSheetModel model;
  QSignalSpy closed(&model, &ReportSheetModel::closeRequested);
  model.start(draftWith(std::nullopt), reporter.backend());
  model.setDescription(QStringLiteral("  It broke  "));
  model.setContact(QStringLiteral("me@example.test"));
  *reporter.failStore = true;
  model.submit();
  EXPECT_TRUE(model.busy());
  EXPECT_FALSE(model.canAttach());
  model.setIncludeScreenshot(false);
  model.submit();  // a second tap while busy does nothing
  openGate();
  ASSERT_TRUE(test::waitUntil([&] { return !model.busy(); }));
  // The reporter threw "disk full", but the sheet shows its own fixed text and not the
  // exception's.
  EXPECT_EQ(model.error(),
            QStringLiteral("Could not save the report on this device. Check available storage and try again."));
  EXPECT_TRUE(closed.isEmpty());
  // The outer spaces are still there: trimming applies to the report being built, not to the field
  // the user goes on editing.
  EXPECT_EQ(model.description(), QStringLiteral("  It broke  "));

  *reporter.failStore = false;
  // The gate is still open from the first try, so the retry finishes without a second openGate().
  model.submit();
  EXPECT_EQ(model.error(), QString()) << "a new send clears the old error";
  ASSERT_TRUE(test::waitUntil([&] { return !closed.isEmpty(); }));
  ASSERT_EQ(reporter.stored->size(), 1u);
  EXPECT_EQ(reporter.stored->front().text(), QStringLiteral("It broke"));
  EXPECT_EQ(reporter.stored->front().contact(), QStringLiteral("me@example.test"));
}

// The model is destroyed while its store waits at the gate. The report must still be stored, and
// the code that resumes must not signal through the destroyed model.
TEST_F(ReportSheetModelTest, ClosingDuringASendLetsItFinishWithoutAToast) {
  auto model = std::make_unique<ReportSheetModel>();
  QSignalSpy closed(model.get(), &ReportSheetModel::closeRequested);
  model->start(draftWith(std::nullopt), reporter.backend());
  model->setDescription(QStringLiteral("It broke"));
  model->submit();
  model.reset();
  openGate();
  ASSERT_TRUE(test::waitUntil([&] { return reporter.stored->size() == 1; }));
  EXPECT_TRUE(closed.isEmpty());
}

// Unlike a store, a successful e-mail hand-off leaves the sheet open, with no error. A returned
// failure and a thrown one both end in the same text, and busy is cleared in all three cases.
TEST_F(ReportSheetModelTest, EmailStaysOpenAndNamesAFailedHandOff) {
  struct Case {
    const char* what;
    SinkResult result;
    QString error;
  };
  const QString failed = QStringLiteral("Could not open the share sheet on this device.");
  const Case cases[] = {
      {"handed off", {SinkStatus::ok, {}, {}}, QString()},
      {"not ok", {SinkStatus::retryable, QStringLiteral("no client"), {}}, failed},
      {"failed", {SinkStatus::permanent, QStringLiteral("throw"), {}}, failed},
  };
  for (const Case& c : cases) {
    FakeReporter each;
    *each.emailResult = c.result;
    ReportSheetModel model;
    QSignalSpy closed(&model, &ReportSheetModel::closeRequested);
    model.start(draftWith(std::nullopt), each.backend());
    model.setDescription(QStringLiteral("It broke"));
    model.email();
    // Holds right after the call because the task runs as far as the gate before email() returns.
    EXPECT_TRUE(model.busy()) << c.what;
    each.gate->set();
    ASSERT_TRUE(test::waitUntil([&] { return !model.busy(); })) << c.what;
    EXPECT_EQ(model.error(), c.error) << c.what;
    EXPECT_TRUE(closed.isEmpty()) << c.what;
  }
}

TEST_F(ReportSheetModelTest, ContactKeepsWhatFitsAsTyped) {
  ReportSheetModel model;
  model.start(draftWith(std::nullopt), reporter.backend());
  const QString typed(253, u'a');
  model.setContact(typed);
  // 253 bytes plus a 4-byte emoji make 257, one past the limit, so the emoji is dropped whole and
  // not split into half a surrogate pair.
  model.setContact(typed + QString::fromUtf8("\xF0\x9F\x98\x80"));
  EXPECT_EQ(model.contact(), typed);
  EXPECT_EQ(model.contactCounter(), QStringLiteral("253/256 bytes"));
  EXPECT_TRUE(model.contactGiven());
  // Three spaces are kept as typed but do not count as a contact, because contactGiven() trims
  // first.
  model.setContact(QStringLiteral("   "));
  EXPECT_FALSE(model.contactGiven());
}

}  // namespace
}  // namespace lk

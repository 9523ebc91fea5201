// The report sheet through LarkspenApp with the reporter installed as the application
// installs it (a real outbox under a temporary root): opened from the pull tab, sent
// into the outbox with the toast, the form's refusals and limits, pictures and the
// consent, a storage failure, and screenshots in both themes.

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPointer>
#include <QQmlContext>
#include <QQuickItem>
#include <QTest>

#include <memory>
#include <vector>

#include "app/app_graph.h"
#include "app/bug_report_config.h"
#include "core/bugreport/bug_report_controller.h"
#include "core/bugreport/larkspen_bug_report.h"
#include "core/bugreport/outbox.h"
#include "core/channels/method_channel.h"
#include "features/bugreport/report_draft_handle.h"
#include "features/bugreport/report_sheet_model.h"
#include "module/page_test_fixture.h"
#include "support/test_support.h"
#include "support/virtual_timer_source.h"
#include "ui/kit2_test_support.h"

namespace lk {
namespace {

using test::drainEvents;

// The application's content under the real host, as the root window wraps it.
constexpr char kHostPage[] = R"(
import Larkspen
import Larkspen.BugReport
Item {
    BugReportOverlayHost {
        objectName: "host"
        anchors.fill: parent
        controller: LarkspenApp.bugReport
        Rectangle {
            anchors.fill: parent
            color: Theme.tokens.canvas
            AppText {
                x: 24
                y: 40
                text: "Files"
                textStyle: Theme.text.titleLarge
            }
        }
    }
}
)";

// The sheet alone over a draft the test made (a screenshot no capture can give).
constexpr char kSheetPage[] = R"(
import Larkspen
import Larkspen.BugReport
Item {
    id: holder
    property string closedWith: "<open>"
    BugReportTheme { id: reporterTheme }
    ReportSheet {
        anchors.fill: parent
        theme: reporterTheme
        draft: testDraft
        controller: LarkspenApp.bugReport
        onCloseRequested: message => holder.closedWith = (message === null || message === undefined) ? "<silent>" : message
    }
}
)";

// Gives real PNG bytes, for pictures whose thumbnail has to decode. Cases that turn on size alone
// use a plain run of 'x' bytes instead.
QByteArray pngOf(QColor color, int side = 64) {
  QImage image(side, side, QImage::Format_RGB32);
  image.fill(color);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

// Takes the bytes by value and moves them into the attachment, so a large picture passed as a
// temporary isn't copied here. The type is image/png whatever the bytes hold.
Attachment imageNamed(const QString& name, QByteArray bytes) {
  return Attachment{AttachmentKind::image, QStringLiteral("image/png"), name, std::move(bytes)};
}

// The picker's answers in order; none once they run out.
using Picks = std::vector<std::optional<Attachment>>;
// The queue comes in as a shared pointer by value, so the coroutine's own frame keeps it alive.
// Taking an answer also shortens the list, which is how a test can see that a tap on the attach
// button reached the picker.
QCoro::Task<std::optional<Attachment>> pickNext(std::shared_ptr<Picks> picks) {
  if (picks->empty()) co_return std::nullopt;
  std::optional<Attachment> next = picks->front();
  picks->erase(picks->begin());
  co_return next;
}

class ReportSheetPageTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() { test::keepLarkspenModule(); }

  // The timers and the end of frame are members declared after harness_, so they exist only once
  // the body runs; that is why they are handed over here and not in the initialiser list. They are
  // set before the graph is built and before any page loads.
  explicit ReportSheetPageTest(int themeMode = 1) : harness_(themeMode) {
    test::kitOf(harness_).setTimers(timers_);
    test::kitOf(harness_).setEndOfFrame(frames_);
    // The graph gets the same virtual timers as the kit, so both follow one clock, and a folder
    // that belongs to this one test.
    graph_ = test::providePageGraph(harness_.engine(), test::pageOverrides(timers_, &messenger_, dir_.path()));
    BugReportSetup setup = run(buildBugReportConfig(*graph_));
    // The setup is a local of this constructor. Moving the link into the fixture keeps it alive
    // for the whole test.
    link_ = std::move(setup.link);
    // Must come before install, which takes the config away. The lambda holds its own pointer to
    // the same vector, so a test changes the answers by assigning to *picks_; pointing picks_ at a
    // new vector would not reach the picker.
    setup.config.imagePicker = [picks = picks_] { return pickNext(picks); };
    run(LarkspenBugReport::install(std::move(setup.config)));
  }
  // The order matters: the page binds to the reporter's controller, so it goes first, an empty
  // page then takes its place in the harness, and only after that is the reporter reset. The last
  // drain handles what the reset left queued, while the members still exist.
  ~ReportSheetPageTest() override {
    dropPage();
    harness_.load("import QtQuick\nItem {}");
    if (LarkspenBugReport::isInstalled()) run(LarkspenBugReport::resetForTesting());
    drainEvents();
  }

  // Lets plain fixture code take the result of a coroutine. It waits on timers_, the source the
  // kit and the graph also hold, so delays set there pass in virtual time.
  template <typename T>
  T run(QCoro::Task<T> task) {
    return test::runTaskVirtual(std::move(task), *timers_, 300);
  }

  // Dereferences without a check, so it may be called only while the reporter is installed: from
  // the end of the constructor until the destructor resets it.
  BugReportController& controller() { return *LarkspenBugReport::controller(); }

  // The host over content, the sheet opened from its pull tab.
  void openFromTab(int width = 800, int height = 900) {
    dropPage();
    root_ = qobject_cast<QQuickItem*>(harness_.loadKit(kHostPage, width, height));
    // ASSERT_* is a bare return on failure, so helpers that use it must return void, and it leaves
    // only the helper: the calling test runs on.
    ASSERT_TRUE(root_) << harness_.lastError().toStdString();
    settle();
    QQuickItem* tab = item("larkspen_bugreport.tab");
    ASSERT_TRUE(tab && tab->isVisible());
    harness_.click(harness_.at(tab, 22, 9));
    // Frames end here only when the test says so. The 1 checks that the tap on the tab left
    // exactly one callback waiting for the end of the frame; the sheet is looked for only after
    // that.
    ASSERT_EQ(frames_->endFrame(), 1);
    ASSERT_TRUE(test::waitUntil([this] { return model() != nullptr; }, 5000));
    settle();
  }

  // The sheet alone over a draft with this screenshot.
  void openWithScreenshot(std::optional<Attachment> screenshot, int width = 800, int height = 900) {
    // The old page goes before draft_ is replaced: the assignment destroys the previous handle,
    // and a page still loaded would be bound to it.
    dropPage();
    draft_ = std::make_unique<ReportDraftHandle>(controller().openDraft(std::move(screenshot)));
    // Set before the page loads, because its QML reads testDraft while it is being created. The
    // context gets a bare pointer; draft_ stays the owner.
    harness_.engine().rootContext()->setContextProperty(QStringLiteral("testDraft"), draft_.get());
    dropPage();
    root_ = qobject_cast<QQuickItem*>(harness_.loadKit(kSheetPage, width, height));
    ASSERT_TRUE(root_) << harness_.lastError().toStdString();
    settle();
    ASSERT_TRUE(model());
  }

  // The harness keeps only its last page: an earlier one (and its animations) would
  // outlive the engine.
  void dropPage() {
    // With no page this does nothing, so it can be called at any point, also twice in a row.
    if (!root_) return;
    QQuickWindow* window = harness_.window();
    delete root_;
    // Once this is null, item() and model() answer null and shown() answers false, so nothing can
    // reach into the deleted page.
    root_ = nullptr;
    delete window;
    drainEvents();
  }

  // Events go first so that what they change is part of the frame that follows. Positions and
  // visibility read after this are up to date, which the clicks depend on.
  void settle() {
    drainEvents();
    harness_.frame();
  }
  QQuickItem* item(const QString& name) const { return root_ ? test::findItem(root_, name) : nullptr; }
  QQuickItem* item(const char* name) const { return item(QString::fromLatin1(name)); }
  // isVisible() also counts the parents, so an item within a hidden one is not shown. A missing
  // item gives false too: a false result doesn't tell hidden from absent. An item scrolled out of
  // view still counts as shown.
  bool shown(const char* name) const {
    QQuickItem* found = item(name);
    return found && found->isVisible();
  }
  // Null while no sheet exists, which openFromTab uses to wait for it. Ask again after each step
  // that may close the sheet rather than keeping the pointer.
  ReportSheetModel* model() const {
    QQuickItem* sheet = item("larkspen_bugreport.reportSheet");
    return sheet ? sheet->property("model").value<ReportSheetModel*>() : nullptr;
  }
  QString textOf(const char* name) const {
    QQuickItem* found = item(name);
    return found ? found->property("text").toString() : QStringLiteral("<none>");
  }

  // Scrolls the sheet until the item shows, then taps its middle.
  void tap(QQuickItem* target) {
    ASSERT_TRUE(target);
    if (QQuickItem* scroller = item("larkspen_bugreport.scroll")) {
      // Position relative to the visible part of the scroller: 0 is its top edge, a negative y
      // lies above it.
      const QPointF inScroller = target->mapToItem(scroller, QPointF(0, 0));
      if (inScroller.y() < 0 || inScroller.y() + target->height() > scroller->height()) {
        // Brings the target's top to 8 below the upper edge. With contentY at 100, a viewport 600
        // high and a target 48 high at y 580, 628 is past 600, so contentY becomes 100 + 580 - 8 =
        // 672.
        const qreal contentY = scroller->property("contentY").toReal() + inScroller.y() - 8;
        // A target near the start would give a negative offset: one at content position 3 gives 3
        // - 8 = -5, which becomes 0.
        scroller->setProperty("contentY", std::max<qreal>(0, contentY));
        // The target has moved, so the click position below must be worked out from a fresh frame.
        settle();
      }
    }
    harness_.click(harness_.at(target, target->width() / 2, target->height() / 2));
    settle();
  }
  // An unknown name becomes a null item, which the other overload reports as a failure instead of
  // clicking.
  void tap(const char* name) { tap(item(name)); }

  void typeDescription(const QString& text) {
    QQuickItem* field = item("larkspen_bugreport.text");
    ASSERT_TRUE(field);
    field->forceActiveFocus();
    // One key click per character, sent to the window, which passes it to the item with focus;
    // hence the forced focus above. Keep the text to plain ASCII, since a character outside
    // Latin-1 has no value here.
    for (const QChar c : text) QTest::keyClick(harness_.window(), c.toLatin1());
    settle();
  }
  // The contact field is a composed item. Its inner textInput holds the text, the cursor and the
  // focus, so the tests work on that one.
  QQuickItem* contactInput() const {
    QQuickItem* field = item("larkspen_bugreport.contact");
    return field ? test::findItem(field, QStringLiteral("textInput")) : nullptr;
  }
  void typeIntoContact(const QString& text) {
    QQuickItem* input = contactInput();
    ASSERT_TRUE(input);
    input->forceActiveFocus();
    // The whole text travels in a single key event. An emoji is two UTF-16 units and has to arrive
    // as one insertion, which typing unit by unit could not give.
    QTest::sendKeyEvent(QTest::Click, harness_.window(), Qt::Key_unknown, text, Qt::NoModifier);
    settle();
  }

  // Asks the installed reporter for its outbox, so it needs the reporter just as controller()
  // does.
  QString pendingFolder() const { return LarkspenBugReport::outbox()->pendingFolder(); }

  // Members are destroyed in reverse order, so the temporary folder, declared first, goes last,
  // after everything that might still use files in it.
  test::TempDir dir_;
  ChannelMessenger messenger_;
  test::KitHarness harness_;
  std::shared_ptr<test::VirtualTimerSource> timers_ = std::make_shared<test::VirtualTimerSource>();
  std::shared_ptr<test::ManualEndOfFrame> frames_ = std::make_shared<test::ManualEndOfFrame>();
  // Shared with the picker installed in the constructor. Empty by default, so a tap on attach then
  // gives no picture.
  std::shared_ptr<Picks> picks_ = std::make_shared<Picks>();
  AppGraph* graph_ = nullptr;
  std::unique_ptr<BugReportGraphLink> link_;
  std::unique_ptr<ReportDraftHandle> draft_;
  // Owned by the fixture through a bare pointer: dropPage deletes it, and the destructor calls
  // that.
  QQuickItem* root_ = nullptr;
};

TEST_F(ReportSheetPageTest, SendReportStoresItInTheOutboxAndShowsTheToast) {
  openFromTab();
  ASSERT_TRUE(shown("larkspen_bugreport.scrim"));
  EXPECT_FALSE(shown("larkspen_bugreport.tab"));
  EXPECT_EQ(item("larkspen_bugreport.scrim")->property("color").value<QColor>(), QColor(Qt::black));
  EXPECT_EQ(textOf("larkspen_bugreport.contactCounter"), QStringLiteral("0/256 bytes"));
  // Narrower than the 800 wide page, so 240 of scrim stays free beside the sheet.
  EXPECT_EQ(item("larkspen_bugreport.sheet")->width(), 560);
  // Both fields show their hints while empty.
  EXPECT_TRUE(shown("larkspen_bugreport.textHint"));
  EXPECT_EQ(textOf("larkspen_bugreport.textHint"), QStringLiteral("What went wrong?"));
  QQuickItem* contactHint = test::findItem(item("larkspen_bugreport.contact"), QStringLiteral("textHint"));
  ASSERT_TRUE(contactHint);
  EXPECT_TRUE(contactHint->isVisible());
  EXPECT_EQ(contactHint->property("text").toString(), QStringLiteral("How can we reach you? (optional)"));

  typeDescription(QStringLiteral("It froze"));
  // The text is sent from the model, so wait until it has all of it before submitting.
  ASSERT_TRUE(test::waitUntil([this] { return model()->description() == QStringLiteral("It froze"); }, 2000));
  tap("larkspen_bugreport.submit");
  ASSERT_TRUE(test::waitUntil([this] { return shown("larkspen_bugreport.toast"); }, 10000));
  EXPECT_EQ(textOf("larkspen_bugreport.toastText"),
            QStringLiteral("Saved. It will be sent when a connection is available."));
  EXPECT_FALSE(shown("larkspen_bugreport.scrim"));
  EXPECT_TRUE(shown("larkspen_bugreport.tab"));

  // Each waiting report is a folder of its own, so one folder means one report stored.
  const QStringList stored = QDir(pendingFolder()).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
  ASSERT_EQ(stored.size(), 1);
  QFile report(pendingFolder() + u'/' + stored.front() + QStringLiteral("/report.json"));
  ASSERT_TRUE(report.open(QIODevice::ReadOnly));
  // Compares raw bytes, so it holds only while the JSON is written compactly, with no space after
  // the colon.
  EXPECT_TRUE(report.readAll().contains("\"text\":\"It froze\""));
}

TEST_F(ReportSheetPageTest, TheFormRefusesWhatCannotBeSentAndClosesSilently) {
  openFromTab();
  // Blank: only spaces and line breaks.
  typeDescription(QStringLiteral("   "));
  QTest::keyClick(harness_.window(), Qt::Key_Return);
  tap("larkspen_bugreport.submit");
  EXPECT_EQ(textOf("larkspen_bugreport.error"), QStringLiteral("Please describe what went wrong."));
  EXPECT_TRUE(shown("larkspen_bugreport.error"));

  // One byte over once masked: the warning counts it and neither way out sends.
  EXPECT_FALSE(shown("larkspen_bugreport.overLimit"));
  // Set as a property, since tens of thousands of key clicks would be slow. Each 'a' is one byte,
  // so 32769 is one more than the 32768 allowed.
  item("larkspen_bugreport.text")->setProperty("text", QString(32769, u'a'));
  settle();
  EXPECT_TRUE(shown("larkspen_bugreport.overLimit"));
  EXPECT_EQ(textOf("larkspen_bugreport.overLimit"), QStringLiteral("Over by 1 bytes -- shorten before sending."));
  const QString tooLong =
      QStringLiteral("That description is too long to send (max 32KB). Please shorten it and try again.");
  for (const char* button : {"larkspen_bugreport.submit", "larkspen_bugreport.email"}) {
    tap(button);
    EXPECT_EQ(model()->error(), tooLong) << button;
  }
  // Exactly at the limit is still accepted. This also lets the email step further down get past
  // the length check and reach the hand-off.
  item("larkspen_bugreport.text")->setProperty("text", QString(32768, u'a'));
  settle();
  EXPECT_FALSE(shown("larkspen_bugreport.overLimit"));

  // The contact: an emoji after 253 bytes is dropped whole.
  contactInput()->setProperty("text", QString(252, u'a'));
  typeIntoContact(QStringLiteral("a"));
  // The emoji takes 4 bytes in UTF-8: 253 + 4 = 257, over 256. Counted in UTF-16 units it would be
  // 255 and fit, so this shows that bytes are counted.
  typeIntoContact(QString::fromUtf8("\xF0\x9F\x98\x80"));
  EXPECT_EQ(contactInput()->property("text").toString(), QString(253, u'a'));
  EXPECT_EQ(contactInput()->property("cursorPosition").toInt(), 253);
  EXPECT_EQ(textOf("larkspen_bugreport.contactCounter"), QStringLiteral("253/256 bytes"));

  // No mail program answers here: the sheet stays with the hand-off's failure.
  tap("larkspen_bugreport.email");
  ASSERT_TRUE(test::waitUntil([this] { return !model()->busy(); }, 10000));
  settle();
  EXPECT_EQ(textOf("larkspen_bugreport.error"), QStringLiteral("Could not open the share sheet on this device."));
  EXPECT_TRUE(shown("larkspen_bugreport.scrim"));

  tap("larkspen_bugreport.close");
  EXPECT_FALSE(shown("larkspen_bugreport.scrim"));
  EXPECT_FALSE(shown("larkspen_bugreport.toast"));
  // Neither the refused attempts nor the failed mail hand-off left a report behind.
  EXPECT_TRUE(QDir(pendingFolder()).entryList(QDir::Dirs | QDir::NoDotAndDotDot).isEmpty());
}

TEST_F(ReportSheetPageTest, PicturesFillFourPlacesAndTheConsentTakesTheScreenshotOut) {
  openFromTab();
  // The consent checks below need a real capture, so a run without one stops here.
  ASSERT_TRUE(model()->hasScreenshot()) << "the capture gave no screenshot";
  EXPECT_TRUE(shown("larkspen_bugreport.screenshotConsent"));
  EXPECT_GE(item("larkspen_bugreport.screenshotConsent")->height(), 48);
  EXPECT_TRUE(shown("larkspen_bugreport.removeScreenshot"));

  const QColor colors[] = {Qt::red, Qt::green, Qt::blue, Qt::yellow};
  *picks_ = {imageNamed(QStringLiteral("a.png"), QByteArray(716'801, 'x')),
             imageNamed(QStringLiteral("b.png"), QByteArray(800'000, 'x'))};
  // These four are real pictures, unlike the two before them, which are refused for their size and
  // never take a place.
  for (int i = 0; i < 4; ++i) picks_->push_back(imageNamed(QStringLiteral("p%1.png").arg(i), pngOf(colors[i])));
  // Six taps for six answers: two are refused and four fill the places.
  for (int i = 0; i < 6; ++i) {
    tap("larkspen_bugreport.attach");
    // One answer goes per tap: after the first, 5 of 6 are left, after the last, 0. Waiting for
    // that keeps the next tap from overtaking a pick.
    ASSERT_TRUE(test::waitUntil([&] { return int(picks_->size()) == 5 - i; }, 2000));
    settle();
  }
  const QList<QQuickItem*> thumbs = test::findItems(root_, QStringLiteral("larkspen_bugreport.image"));
  ASSERT_EQ(thumbs.size(), 4);
  EXPECT_FALSE(item("larkspen_bugreport.attach")->isEnabled());
  // Typing keeps the thumbnails: a rebuilt one would decode its picture again.
  const QPointer<QQuickItem> firstThumb = thumbs.front();
  typeDescription(QStringLiteral("ab"));
  ASSERT_TRUE(firstThumb);
  EXPECT_EQ(test::findItems(root_, QStringLiteral("larkspen_bugreport.image")).front(), firstThumb.data());
  QQuickItem* firstRemove = nullptr;
  // The remove button is found by its label, which carries the file name. If none matches, the
  // pointer stays null and tap reports it.
  for (QQuickItem* child : thumbs.front()->childItems())
    if (child->property("label").toString() == QStringLiteral("Remove p0.png")) firstRemove = child;
  tap(firstRemove);
  EXPECT_EQ(test::findItems(root_, QStringLiteral("larkspen_bugreport.image")).size(), 3);
  EXPECT_TRUE(item("larkspen_bugreport.attach")->isEnabled());

  tap("larkspen_bugreport.details");
  EXPECT_TRUE(textOf("larkspen_bugreport.detailsSummary")
                  .startsWith(QStringLiteral("Your description, the screenshot and images above, ")));
  // This tap withdraws the consent: the remove button goes, and the summary stops naming the
  // screenshot while still naming the images.
  tap("larkspen_bugreport.screenshotConsent");
  EXPECT_FALSE(shown("larkspen_bugreport.removeScreenshot"));
  EXPECT_TRUE(
      textOf("larkspen_bugreport.detailsSummary").startsWith(QStringLiteral("Your description, the images above, ")));

  typeDescription(QStringLiteral("x"));
  tap("larkspen_bugreport.submit");
  ASSERT_TRUE(test::waitUntil([this] { return shown("larkspen_bugreport.toast"); }, 10000));
  EXPECT_EQ(textOf("larkspen_bugreport.toastText"),
            QStringLiteral("Saved. It will be sent when a connection is available. a.png, b.png were too large to "
                           "include."));
  const QStringList stored = QDir(pendingFolder()).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
  ASSERT_EQ(stored.size(), 1);
  // Four images less the removed one leaves 3. A fourth file would mean that the screenshot went
  // along without consent.
  EXPECT_EQ(
      QDir(pendingFolder() + u'/' + stored.front() + QStringLiteral("/attachments")).entryList(QDir::Files).size(), 3)
      << "three images, no screenshot";
}

TEST_F(ReportSheetPageTest, AScreenshotTooLargeIsLeftOutAndNamed) {
  openWithScreenshot(Attachment{AttachmentKind::screenshot, QStringLiteral("image/jpeg"),
                                QStringLiteral("screenshot.jpg"), QByteArray(716'801, 'x')});
  // With the screenshot dropped there is nothing to consent to or remove, so neither control
  // appears.
  EXPECT_FALSE(shown("larkspen_bugreport.screenshotConsent"));
  EXPECT_FALSE(shown("larkspen_bugreport.removeScreenshot"));
  tap("larkspen_bugreport.details");
  const QList<QQuickItem*> dropped = test::findItems(root_, QStringLiteral("larkspen_bugreport.droppedLine"));
  ASSERT_EQ(dropped.size(), 1);
  EXPECT_EQ(dropped.front()->property("text").toString(), QStringLiteral("Screenshot was too large to include."));
  EXPECT_FALSE(shown("larkspen_bugreport.contactSummary"));
  typeIntoContact(QStringLiteral("me@example.test"));
  EXPECT_TRUE(shown("larkspen_bugreport.contactSummary"));

  typeDescription(QStringLiteral("x"));
  tap("larkspen_bugreport.submit");
  // This page has no host to show a toast. The sheet hands its closing message to the page, which
  // keeps it in closedWith; "<open>" is the value before any close.
  ASSERT_TRUE(
      test::waitUntil([this] { return root_->property("closedWith").toString() != QStringLiteral("<open>"); }, 10000));
  EXPECT_EQ(root_->property("closedWith").toString(),
            QStringLiteral("Saved. It will be sent when a connection is available. Screenshot was too large to "
                           "include."));
}

TEST_F(ReportSheetPageTest, AReportThatCannotBeStoredKeepsTheSheetWithTheInput) {
  openWithScreenshot(std::nullopt);
  // Where the outbox would put it is a plain file: no folder can be made below it.
  QDir().mkpath(QFileInfo(pendingFolder()).path());
  // The parent folder must exist and this path must be free before a file can be written under the
  // same name.
  QDir(pendingFolder()).removeRecursively();
  test::writeFile(pendingFolder(), "not a folder");
  typeDescription(QStringLiteral("lost"));
  tap("larkspen_bugreport.submit");
  ASSERT_TRUE(test::waitUntil([this] { return shown("larkspen_bugreport.error"); }, 10000));
  EXPECT_EQ(textOf("larkspen_bugreport.error"),
            QStringLiteral("Could not save the report on this device. Check available storage and try again."));
  // The sheet did not ask to close, the text is still there and submit works again, so the user
  // can retry without retyping.
  EXPECT_EQ(root_->property("closedWith").toString(), QStringLiteral("<open>"));
  EXPECT_EQ(model()->description(), QStringLiteral("lost"));
  EXPECT_TRUE(item("larkspen_bugreport.submit")->isEnabled());

  // A tap on the sheet's own free space keeps it; one on the scrim beside it closes
  // without a toast.
  harness_.click(harness_.at(item("larkspen_bugreport.sheet"), 4, 4));
  settle();
  EXPECT_EQ(root_->property("closedWith").toString(), QStringLiteral("<open>"));
  QQuickItem* scrim = item("larkspen_bugreport.scrim");
  // 10 from the left edge lies beside the sheet, which doesn't fill the 800 wide page.
  harness_.click(harness_.at(scrim, 10, scrim->height() - 10));
  settle();
  // The page records "<silent>" when the sheet closes with a null or undefined message, which is
  // how a close without a toast looks here.
  EXPECT_EQ(root_->property("closedWith").toString(), QStringLiteral("<silent>"));
}

TEST_F(ReportSheetPageTest, Screenshots) {
  // Two rounds, so that a change started by the first frame is delivered and drawn before the
  // picture is taken.
  const auto settleShots = [this] {
    settle();
    settle();
  };
  openFromTab();
  test::pageShots(harness_, root_, QStringLiteral("report-sheet-empty"), settleShots,
                  {QSize(800, 900), QSize(480, 800)});

  openWithScreenshot(Attachment{AttachmentKind::screenshot, QStringLiteral("image/jpeg"),
                                QStringLiteral("screenshot.jpg"), QByteArray(716'801, 'x')});
  *picks_ = {imageNamed(QStringLiteral("beach.png"), pngOf(QColor(40, 120, 200), 300))};
  // A picture that fits next to a dropped screenshot, so the details list shows both outcomes in
  // one shot.
  tap("larkspen_bugreport.attach");
  typeIntoContact(QStringLiteral("me@example.test"));
  tap("larkspen_bugreport.details");
  test::pageShots(harness_, root_, QStringLiteral("report-sheet-details-dropped"), settleShots,
                  {QSize(800, 900), QSize(480, 800)});

  openWithScreenshot(std::nullopt);
  // Submitting with an empty description is the quickest way to the error state; nothing is
  // stored.
  tap("larkspen_bugreport.submit");
  test::pageShots(harness_, root_, QStringLiteral("report-sheet-error"), settleShots,
                  {QSize(800, 700), QSize(480, 700)});
}

}  // namespace
}  // namespace lk

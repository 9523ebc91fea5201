/*
 * Runs PdfViewerModel's opening from start to a settled screen, with fakes in place of the file
 * lookup, the download, the renderer and the password prompt. A test first sets the fixture's
 * members, then calls make(deps()), which builds the model, starts it and drains the event loop,
 * and then reads body(), error() and the counters. The download stays pending until the test sets
 * its gate or the model cancels it, so a test can look at the screen in between. Retry and leaving
 * act on a model that make() has already started.
 */
#include "features/pdf/viewer/pdf_viewer_model.h"

#include <gtest/gtest.h>

#include "core/utils/pending.h"
#include "features/open/cache/open_cache_errors.h"
#include "features/pdf/pdf_test_document.h"
#include "features/viewer/viewer_error.h"
#include "support/test_support.h"
#include "support/virtual_timer_source.h"

namespace lk {
namespace {

QCoro::Task<FileEntry> entryTask(FileEntry entry) { co_return entry; }
QCoro::Task<void> none() { co_return; }
QCoro::Task<std::optional<QString>> pathTask(std::optional<QString> path) { co_return path; }
// The co_return after the throw is never reached, but it makes this function a coroutine. The
// exception therefore travels in the task and comes out where the model awaits it, not where the
// task is made.
QCoro::Task<std::optional<QString>> failOffline() {
  throw NotAvailableOfflineException("not kept");
  co_return std::nullopt;
}
QCoro::Task<PdfOpenMode> modeTask(PdfOpenMode mode) { co_return mode; }

// The whole download's stand-in: reports progress, then waits for the test's gate or
// the cancel; `failure` throws instead.
struct FakeFetch {
  int calls = 0;
  std::function<void()> failure;
  std::shared_ptr<Pending<void>> gate = Pending<void>::create();
  OpenCacheService::ProgressListener listener;

  // Touches self only before the first wait and holds the gate by its own pointer, so assigning a
  // new FakeFetch to the fixture does not disturb a run that is still suspended.
  static QCoro::Task<QString> run(FakeFetch* self, OpenCacheCancel cancel) {
    ++self->calls;
    // A failure is thrown before the gate is looked at, so refusal tests need not set the gate.
    if (self->failure) self->failure();
    auto gate = self->gate;
    // Whichever comes first: the gate or the cancel.
    auto either = Pending<void>::create();
    cancel.onCancel([either] { either->set(); });
    gate->onDone([either] { either->set(); });
    co_await *either;
    // Both ends wake the same Pending, so the cause has to be asked for here. A cancel wins even
    // when the gate is set too.
    if (cancel.isCancelled()) throw OpenCancelled();
    co_return QStringLiteral("/cache/doc.pdf");
  }
};

class PdfViewerModelTest : public ::testing::Test {
public:
  PdfViewerModelTest() {
    entry.id = QStringLiteral("f1");
    entry.name = QStringLiteral("Report.pdf");
    entry.sizeBytes = 1000;
  }

  // The lambdas read the fixture's members when the model calls them, not when deps() runs, so
  // those members may still change after make().
  PdfViewerDeps deps() {
    PdfViewerDeps d;
    d.opensInInstalledApp = false;
    d.entry = [this](QString) { return entryTask(entry); };
    d.nasIdFor = [](QString) { return std::optional<QString>(); };
    d.localPathFor = [this](QString) { return localPath; };
    d.openOnComputerAndLeave = [this](FileEntry e) {
      handedOver.append(e.id);
      return none();
    };
    d.offlinePath = [this](QString, QString) { return offlineFails ? failOffline() : pathTask(offlineCopy); };
    d.pdfOpenMode = [this](FileEntry, std::function<QCoro::Task<bool>()>, std::function<QCoro::Task<bool>()>) {
      return modeTask(mode);
    };
    d.fetch = [this](FileEntry, OpenCacheCancel cancel, std::optional<QString>,
                     OpenCacheService::ProgressListener listener) {
      // Kept before the run starts, so that a test can report progress by hand while the download
      // waits at its gate.
      fetch.listener = std::move(listener);
      return FakeFetch::run(&fetch, cancel);
    };
    // The pointer is copied here. Changing the fake it points to reaches a running model, but
    // putting a new object in the fixture's pdf needs another deps().
    d.pdf = pdf;
    d.askPassword = [this]() -> QCoro::Task<std::optional<QString>> {
      ++prompts;
      return pathTask(passwordAnswer);
    };
    d.leave = [this] { ++leaves; };
    d.timers = timers;
    return d;
  }

  // The returned reference holds until the next make(), which destroys the model before it.
  PdfViewerModel& make(PdfViewerDeps d) {
    model = std::make_unique<PdfViewerModel>(QStringLiteral("f1"), std::move(d));
    model->start();
    test::drainEvents();
    return *model;
  }

  FileEntry entry;
  std::optional<QString> localPath;
  std::optional<QString> offlineCopy;
  bool offlineFails = false;
  PdfOpenMode mode = PdfOpenMode::whole;
  FakeFetch fetch;
  std::shared_ptr<test::FakePdfApi> pdf = std::make_shared<test::FakePdfApi>();
  std::optional<QString> passwordAnswer;
  int prompts = 0;
  int leaves = 0;
  QStringList handedOver;
  std::shared_ptr<test::VirtualTimerSource> timers = std::make_shared<test::VirtualTimerSource>();
  // Declared last and so destroyed first, while the members its callbacks use still exist.
  std::unique_ptr<PdfViewerModel> model;
};

// Handing over happens without a download. The title stays the general one although the entry
// already has the name Report.pdf.
TEST_F(PdfViewerModelTest, OnTheDesktopANasPdfIsHandedOverUnderDocument) {
  PdfViewerDeps d = deps();
  d.opensInInstalledApp = true;
  PdfViewerModel& m = make(d);
  EXPECT_TRUE(m.delegating());
  EXPECT_EQ(handedOver, QStringList{QStringLiteral("f1")});
  EXPECT_EQ(m.title(), QStringLiteral("Document"));
  EXPECT_EQ(m.body(), QStringLiteral("spinner"));
  EXPECT_EQ(fetch.calls, 0);
}

TEST_F(PdfViewerModelTest, DownloadShowsProgressAndCancelLeaves) {
  PdfViewerModel& m = make(deps());
  EXPECT_EQ(m.body(), QStringLiteral("downloading"));
  EXPECT_EQ(m.downloadingText(), QStringLiteral("Downloading Report.pdf"));
  EXPECT_FALSE(m.hasProgress());
  // 250 of 1000 bytes gives 0.25. The later report with a total of 0 allows no fraction, so the
  // model must go back to having no progress.
  fetch.listener(250, 1000);
  EXPECT_DOUBLE_EQ(m.progress(), 0.25);
  fetch.listener(250, 0);
  EXPECT_FALSE(m.hasProgress());
  // The cancel ends the fake download with OpenCancelled, which has to count as leaving the screen
  // once and not as an error.
  m.cancelDownload();
  test::drainEvents();
  EXPECT_EQ(leaves, 1);
  EXPECT_FALSE(m.error());
}

TEST_F(PdfViewerModelTest, TheDownloadedCopyOpensItsPages) {
  PdfViewerModel& m = make(deps());
  fetch.gate->set();
  ASSERT_TRUE(test::waitUntil([&] { return m.body() == QStringLiteral("pages"); }));
  ASSERT_TRUE(m.pages());
  EXPECT_EQ(m.title(), QStringLiteral("Report.pdf"));
  EXPECT_EQ(pdf->opens.size(), 1);
}

TEST_F(PdfViewerModelTest, RefusalsShowTheirNotices) {
  struct Case {
    const char* name;
    std::function<void(PdfViewerModelTest&)> arrange;
    QString body;
    QString message;
    bool actions;
  };
  // The limit is given in bytes and shown in units of 1,048,576: 536,870,912 / 1,048,576 = 512.0
  // MB.
  const Case cases[] = {
      {"too large", [](PdfViewerModelTest& t) { t.fetch.failure = [] { throw OpenTooLargeException(536'870'912); }; },
       QStringLiteral("tooLarge"), QStringLiteral("The limit is 512.0 MB. Save it to your device instead."), true},
      {"NAS not a PDF", [](PdfViewerModelTest& t) { t.fetch.failure = [] { throw NotAPdfException(); }; },
       QStringLiteral("notPdf"), QStringLiteral("It cannot be shown here. You can save it to your device."), true},
      {"local not a PDF",
       [](PdfViewerModelTest& t) {
         t.localPath = QStringLiteral("/home/u/a.pdf");
         t.pdf->failure = [] { throw PdfNotAPdf(); };
       },
       QStringLiteral("notPdf"), QStringLiteral("Larkspen cannot show it."), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one fixture, so each starts from a fresh path, call count and renderer. The
    // arranging step comes after this reset and before deps(), which copies the renderer's
    // pointer.
    localPath.reset();
    fetch = FakeFetch();
    pdf = std::make_shared<test::FakePdfApi>();
    c.arrange(*this);
    PdfViewerModel& m = make(deps());
    EXPECT_EQ(m.body(), c.body);
    EXPECT_EQ(c.body == QStringLiteral("tooLarge") ? m.tooLargeMessage() : m.notPdfMessage(), c.message);
    EXPECT_EQ(m.noticeActions(), c.actions);
    // A file with a local path is opened where it is, so it must cause no download; the two NAS
    // cases count exactly one.
    EXPECT_EQ(fetch.calls, localPath ? 0 : 1);
  }
}

// An optional that holds an empty string is an answer and leads to a second open with it. An
// optional without a value means the prompt was declined.
TEST_F(PdfViewerModelTest, UnlockWithAnEmptyFieldRetriesAndCancelPops) {
  localPath = QStringLiteral("/home/u/locked.pdf");
  pdf->password = QString();
  passwordAnswer = QString();
  PdfViewerModel& m = make(deps());
  ASSERT_TRUE(test::waitUntil([&] { return m.body() == QStringLiteral("pages"); }));
  EXPECT_EQ(pdf->opens, (QList<std::optional<QString>>{std::nullopt, QString()}));
  EXPECT_EQ(leaves, 0);

  pdf = std::make_shared<test::FakePdfApi>();
  pdf->password = QStringLiteral("secret");
  passwordAnswer.reset();
  PdfViewerModel& declined = make(deps());
  EXPECT_EQ(declined.document()->state(), PdfDocState::closed);
  // The first half left this count at 0, so the 1 comes from the declined prompt alone. The single
  // open shows that nothing was tried again.
  EXPECT_EQ(leaves, 1);
  EXPECT_EQ(pdf->opens.size(), 1);
}

// Both outcomes are decided by offlinePath before any download: a path opens the pages, and its
// exception becomes the model's error.
TEST_F(PdfViewerModelTest, OfflineAKeptCopyOpensAndAnotherFails) {
  offlineCopy = QStringLiteral("/offline/f1.pdf");
  PdfViewerModel& kept = make(deps());
  ASSERT_TRUE(test::waitUntil([&] { return kept.body() == QStringLiteral("pages"); }));
  EXPECT_EQ(fetch.calls, 0);

  offlineCopy.reset();
  offlineFails = true;
  PdfViewerModel& missing = make(deps());
  EXPECT_EQ(missing.body(), QStringLiteral("error"));
  EXPECT_THROW(std::rethrow_exception(missing.error()), NotAvailableOfflineException);
  EXPECT_EQ(fetch.calls, 0);
}

TEST_F(PdfViewerModelTest, WithoutARendererTheErrorPageShowsAndRetryRunsAgain) {
  pdf->failure = [] { throw PhonePdfUnavailable(); };
  PdfViewerModel& m = make(deps());
  fetch.gate->set();
  ASSERT_TRUE(test::waitUntil([&] { return m.body() == QStringLiteral("error"); }));
  EXPECT_FALSE(m.errorTitle().isEmpty());
  // The model holds the same fake object, so clearing the failure here is enough for the retry to
  // succeed.
  pdf->failure = {};
  m.retry();
  ASSERT_TRUE(test::waitUntil([&] { return m.body() == QStringLiteral("pages"); }));
  // The gate stays set from the first run, so the second download does not wait. The count of 2
  // shows that a retry fetches again and does not reuse the first path.
  EXPECT_EQ(fetch.calls, 2);
}

// Unlike cancelDownload(), leaving() is told that the screen is already going, so it must not call
// leave, and the ended download must not show as an error.
TEST_F(PdfViewerModelTest, LeavingDuringTheDownloadRecordsNothing) {
  PdfViewerModel& m = make(deps());
  m.leaving();
  test::drainEvents();
  EXPECT_FALSE(m.document());
  EXPECT_EQ(leaves, 0);
  EXPECT_FALSE(m.error());
}

}  // namespace
}  // namespace lk

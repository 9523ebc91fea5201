// The sharing screen's album imports section and a public link's analytics page
// through LarkspenApp, against a fake NAS on virtual time, with screenshots.

#include <gtest/gtest.h>

#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "app/app_graph.h"
#include "app/router/app_routes.h"
#include "app/router/router.h"
#include "core/api/realtime_signals.h"
#include "fakes/album_import_routes.h"
#include "fakes/events_routes.h"
#include "fakes/fake_http_server.h"
#include "fakes/fake_nas.h"
#include "fakes/sharing_routes.h"
#include "module/app_entry.h"
#include "module/page_test_fixture.h"
#include "support/test_support.h"
#include "support/virtual_timer_source.h"
#include "ui/kit_test_support.h"

namespace lk {
namespace {

namespace fk = fakes;
using nlohmann::json;

// The Flickable insets the section by 24 on each side, which is why contentHeight adds 48. The
// small rectangle is a sibling of the Flickable, placed at the section's bottom edge, so its y
// tells a test how much room the section takes: 24 + 0 = 24 when it is empty, more once it has
// rows.
constexpr char kSectionBody[] = R"(
    Flickable {
        anchors.fill: parent
        contentHeight: section.height + 48
        AlbumImportsSection {
            id: section
            x: 24
            y: 24
            width: holder.width - 48
        }
    }
    Rectangle {
        objectName: "below-section"
        x: 24
        y: section.y + section.height
        width: 10
        height: 10
    }
)";

// The linkId has to equal the key under which the tests store their figures in the fake's
// analytics map, "l1".
constexpr char kAnalyticsBody[] = R"(
    ShareAnalyticsScreen {
        anchors.fill: parent
        linkId: "l1"
        fileName: "Trip to the coast.zip"
    }
)";

// Builds one import job as the NAS would list it. A test passes in extra just the fields that
// differ from a half-done job with 96 of 240 files. The target folder id is derived from the job
// id, so job "d" points at "folder-d", and the test of the folder route depends on that.
json job(const std::string& id, const std::string& name, const std::string& state, json extra = json::object()) {
  json j = {{"id", id},
            {"album_name", name},
            {"target_folder_id", "folder-" + id},
            {"target_folder_name", "Photos/Imports"},
            {"state", state},
            {"failure_reason", nullptr},
            {"files_total", 240},
            {"files_done", 96},
            {"files_failed", 0},
            {"files_refused", 0},
            {"files_unverified", 0}};
  // Keys in extra win over the defaults and the rest stay. {"files_done": 233} for example leaves
  // files_total at 240, and a null total replaces the number instead of dropping the key.
  j.update(extra);
  return j;
}

// Fixture for the pages that talk to the album import and sharing routes. Its constructor leaves a
// signed-in owner on an activated NAS, so a test seeds the fake, calls load() with a QML body and
// then waits for reads. Timers run on timers_ and move when a test advances it, but requests
// travel over real loopback time, which is why the tests combine advance() with waiting helpers.
class AlbumImportsPageTest : public test::PageTest {
protected:
  static void SetUpTestSuite() { test::keepLarkspenModule(); }

  // The routes go in before the graph is built and signed in, so that a request made from then on
  // finds its handler. Sign-in comes before activation on the LAN, and the graph is marked signed
  // in last. GoogleTest constructs the fixture anew for each test, so jobs and request logs do not
  // carry over.
  AlbumImportsPageTest() {
    fk::installAlbumImportRoutes(nas_);
    fk::installSharingRoutes(nas_);
    fk::installEventRoutes(nas_);
    graph_ = test::providePageGraph(harness_.engine(), test::pageOverrides(timers_, &messenger_, dir_.path()));
    test::signInOwner(*graph_, nas_, *timers_);
    test::activateOnLan(*graph_, nas_, *timers_);
    test::markSignedIn(*graph_);
  }
  // The destructor body runs while the members still exist, so events still queued are handled
  // before nas_, timers_ and messenger_ go away.
  ~AlbumImportsPageTest() override { test::drainEvents(); }

  // Returns null when the QML does not load, with the engine's error in the test output. It uses
  // EXPECT because ASSERT needs a void function, so a caller has to assert on the returned root
  // before using the page.
  QQuickItem* load(const char* body, int width, int height) {
    auto* root = qobject_cast<QQuickItem*>(
        harness_.loadKit(test::pageWithNotices("import Larkspen.SharingImports", body), width, height));
    EXPECT_TRUE(root) << harness_.lastError().toStdString();
    settle();
    return root;
  }
  // The count is cumulative over the life of the fake server. Tests therefore compare it with a
  // number taken earlier, or count up from the first load.
  size_t reads() { return nas_.server().requests("GET", "/api/v1/album-imports").size(); }
  // Until the section's list read is answered.
  void settleReads(size_t count) {
    // Reaching the count shows that the request arrived, not that the page has its answer, so a
    // few more event turns follow. A failed ASSERT here leaves this helper but does not stop the
    // calling test.
    ASSERT_TRUE(waitFor([&] { return reads() >= count; }));
    for (int i = 0; i < 5; ++i) settle();
  }
  // The fake counts a read when it arrives; its answer reaches the page some turns later.
  QString textOnceShown(const QString& name, const QString& expected) {
    // The result of the wait is dropped on purpose: on a timeout the caller's comparison fails and
    // prints the text that was really there.
    waitFor([&] { return text(name) == expected; });
    return text(name);
  }

  QTemporaryDir dir_;
  QObject messenger_;
  // Shared with the graph through the overrides, so advancing it here fires the timers of the page
  // under test.
  std::shared_ptr<test::VirtualTimerSource> timers_ = std::make_shared<test::VirtualTimerSource>();
  fk::FakeNas nas_;
  // Set once by providePageGraph in the constructor. The fixture does not delete it.
  AppGraph* graph_ = nullptr;
};

// Waits for the first read before checking, so that the result speaks for an empty list and not
// for a page that has yet to hear from the NAS.
TEST_F(AlbumImportsPageTest, NoJobsTakeNoSpace) {
  QQuickItem* root = load(kSectionBody, 900, 700);
  ASSERT_TRUE(root);
  settleReads(1);
  EXPECT_FALSE(shown(QStringLiteral("album-imports-section")));
  QQuickItem* host = item(QStringLiteral("album-imports-section-host"));
  ASSERT_TRUE(host);
  EXPECT_EQ(host->height(), 0);
  // The section starts at y 24 and adds no height, so what follows it stays at 24.
  EXPECT_EQ(item(QStringLiteral("below-section"))->y(), 24);
}

// One page carries eight jobs, with two failed ones for the two kinds of reason. The steps build
// on each other: the job paused here stays paused, and the password modal opens last because it
// covers the rows. The job id is the suffix of the object names, so "r" is found as
// album-import-pause-r.
TEST_F(AlbumImportsPageTest, EveryStateShowsItsRowAndActions) {
  fk::addAlbumImport(nas_, job("s", "Lake weekend", "scanning", {{"files_total", 0}, {"files_done", 0}}));
  fk::addAlbumImport(nas_, job("r", "Wedding, June", "running"));
  fk::addAlbumImport(nas_, job("p", "Grandma's 90th", "paused"));
  fk::addAlbumImport(nas_, job("n", "Studio proofs", "needs_password", {{"files_total", nullptr}, {"files_done", 0}}));
  fk::addAlbumImport(nas_,
                     job("d", "School play", "done",
                         {{"files_done", 233}, {"files_failed", 4}, {"files_refused", 3}, {"files_unverified", 1}}));
  fk::addAlbumImport(nas_, job("f", "Ski trip", "failed", {{"failure_reason", "NO_SPACE"}}));
  fk::addAlbumImport(nas_, job("u", "<b>Not bold</b>", "failed", {{"failure_reason", "SOURCE_UNREACHABLE"}}));
  fk::addAlbumImport(nas_, job("c", "Old phone", "cancelled"));
  {
    // The block ends the lock before the page loads. Held any longer, it would block a request
    // handler that needs the same mutex.
    fk::AlbumImportState& st = fk::albumImportState(nas_);
    std::lock_guard lock(st.mutex);
    st.jobPasswords["n"] = "opensesame";
  }
  QQuickItem* root = load(kSectionBody, 900, 1600);
  ASSERT_TRUE(root);
  settleReads(1);
  ASSERT_TRUE(shown(QStringLiteral("album-imports-section")));
  EXPECT_EQ(item(QStringLiteral("album-imports-section"))->property("title").toString(),
            QStringLiteral("Saving to my Larkspen"));
  // The counterpart of the empty case, where this y is 24: rows must push the following content
  // down.
  EXPECT_GT(item(QStringLiteral("below-section"))->y(), 100);

  // Running: bar and count; scanning without a total: an empty bar and no count.
  EXPECT_EQ(text(QStringLiteral("album-import-into-r")), QStringLiteral("Into Photos/Imports"));
  EXPECT_EQ(text(QStringLiteral("album-import-count-r")), QStringLiteral("96 of 240 files"));
  EXPECT_TRUE(shown(QStringLiteral("album-import-pause-r")));
  EXPECT_TRUE(shown(QStringLiteral("album-import-bar-s")));
  // A total of 0 would make a plain done/total division 0/0, and the resulting NaN would fail this
  // comparison.
  EXPECT_EQ(item(QStringLiteral("album-import-bar-s"))->property("value").toDouble(), 0.0);
  EXPECT_FALSE(shown(QStringLiteral("album-import-count-s")));
  // Paused: Resume and Cancel, no Pause.
  EXPECT_TRUE(shown(QStringLiteral("album-import-bar-p")));
  EXPECT_TRUE(shown(QStringLiteral("album-import-resume-p")));
  EXPECT_TRUE(shown(QStringLiteral("album-import-cancel-p")));
  EXPECT_FALSE(shown(QStringLiteral("album-import-pause-p")));
  // Done: the three lines, Retry (4 failed, 3 refused) and Open folder.
  EXPECT_EQ(text(QStringLiteral("album-import-failed-d")), QStringLiteral("4 files could not be saved"));
  EXPECT_EQ(text(QStringLiteral("album-import-refused-d")),
            QStringLiteral("3 files were skipped because their names cannot be used."));
  EXPECT_EQ(text(QStringLiteral("album-import-unverified-d")), QStringLiteral("1 saved, not checksum-verified"));
  EXPECT_TRUE(shown(QStringLiteral("album-import-retry-d")));
  EXPECT_FALSE(shown(QStringLiteral("album-import-bar-d")));
  // Failed: the copy in the error colour; only a reason that may pass gets "Try again".
  EXPECT_EQ(text(QStringLiteral("album-import-state-f")), QStringLiteral("Not enough free space on the chosen drive."));
  // The cancelled row serves as the neutral colour. Comparing the two rows keeps the test
  // independent of the theme's actual values.
  EXPECT_NE(test::colorProp(item(QStringLiteral("album-import-state-f")), "color"),
            test::colorProp(item(QStringLiteral("album-import-state-c")), "color"));
  EXPECT_FALSE(shown(QStringLiteral("album-import-try-again-f")));
  EXPECT_TRUE(shown(QStringLiteral("album-import-try-again-u")));
  EXPECT_EQ(text(QStringLiteral("album-import-name-u")), QStringLiteral("<b>Not bold</b>"));
  // The text property returns the source string even when markup is rendered, so the comparison
  // above cannot tell the two apart. The format has to be checked as well, or an album name could
  // turn bold.
  EXPECT_EQ(item(QStringLiteral("album-import-name-u"))->property("textFormat").toInt(), Qt::PlainText);
  shots(root, QStringLiteral("album-imports-section"), {QSize(900, 1600)});

  // Pause: the NAS is asked and the list read again.
  const size_t before = reads();
  tap(item(QStringLiteral("album-import-pause-r")));
  settleReads(before + 1);
  EXPECT_EQ(nas_.server().requests("POST", "/api/v1/album-imports/r/pause").size(), 1u);
  // The read reached the NAS; its answer lands over real loopback time.
  ASSERT_TRUE(waitFor([this] { return shown(QStringLiteral("album-import-resume-r")); }));

  // A refused action: the snack bar and a reload all the same.
  fk::Fault refused;
  // The fault is bound to one method and path and to a single use, so it hits this resume and
  // leaves the list read that follows it alone.
  refused.status = 409;
  refused.body = R"({"error_code":"CONFLICT_ALBUM_IMPORT_STATE","message":"Not in this state"})";
  refused.times = 1;
  nas_.server().setFault("POST", "/api/v1/album-imports/p/resume", refused);
  const size_t beforeRefusal = reads();
  tap(item(QStringLiteral("album-import-resume-p")));
  settleReads(beforeRefusal + 1);
  ASSERT_TRUE(waitFor([this] { return graph_->notices().showing(); }));
  EXPECT_FALSE(graph_->notices().message().isEmpty());

  // "Open folder" pushes the folder's route.
  tap(item(QStringLiteral("album-import-open-d")));
  // The folder id comes from job(), which gives "folder-" plus the job id.
  EXPECT_EQ(graph_->router().location(), AppRoutes::filesFolderPath(QStringLiteral("folder-d")));

  // The password modal: a wrong password keeps it open with the copy under the field.
  tap(item(QStringLiteral("album-import-password-n")));
  // The modal fades in, so its presence is not enough: full opacity marks the end of the
  // animation, before its controls are looked up and used.
  ASSERT_TRUE(waitFor([&] {
    QObject* modal = harness_.findObject(QStringLiteral("appModal"));
    return modal && modal->property("opacity").toDouble() == 1.0;
  }));
  QObject* submit = harness_.findObject(QStringLiteral("album-import-password-submit"));
  ASSERT_TRUE(submit);
  // With nothing typed there is nothing to send. The same button has to become enabled once the
  // field holds text.
  EXPECT_FALSE(submit->property("enabled").toBool());
  QObject* field = harness_.findObject(QStringLiteral("album-import-password-field"));
  ASSERT_TRUE(field);
  // The named item wraps the real text editor and exposes it as its "field" property. Key events
  // go to the item with active focus, so the focus belongs on the inner editor.
  auto* editor = field->property("field").value<QQuickItem*>();
  ASSERT_TRUE(editor);
  editor->forceActiveFocus();
  for (const char c : std::string("wrong")) QTest::keyClick(harness_.window(), c);
  settle();
  EXPECT_TRUE(submit->property("enabled").toBool());
  // Submits from the keyboard, so this also covers the Return key. The fake holds "opensesame" for
  // this job, which makes "wrong" a refused password.
  QTest::keyClick(harness_.window(), Qt::Key_Return);
  ASSERT_TRUE(
      waitFor([&] { return field->property("errorText").toString() == QLatin1String("That password is not right."); }));
  EXPECT_TRUE(harness_.findObject(QStringLiteral("appModal"))->property("visible").toBool());
  shots(root, QStringLiteral("album-imports-password-wrong"), {QSize(900, 1600)});
}

// Covers the whole way of an event: pushed by the NAS, received on the stream, answered by a new
// list read and shown as a new count.
TEST_F(AlbumImportsPageTest, TheNasProgressEventReloadsTheSection) {
  fk::addAlbumImport(nas_, job("r", "Wedding", "running"));
  QQuickItem* root = load(kSectionBody, 900, 700);
  ASSERT_TRUE(root);
  settleReads(1);
  // An event pushed before the page's stream is open would have no receiver, and the second read
  // would not come.
  ASSERT_TRUE(waitFor([&] { return fk::openEventStreams(nas_) == 1; }));
  // The job changes before the event goes out, because the event carries just the id: the 120 can
  // reach the page solely through the second read.
  ASSERT_TRUE(fk::advanceAlbumImport(nas_, "r", {{"files_done", 120}}));
  fk::pushEvent(nas_, {{"type", "album_import:progress"}, {"data", {{"id", "r"}}}});
  settleReads(2);
  EXPECT_EQ(textOnceShown(QStringLiteral("album-import-count-r"), QStringLiteral("120 of 240 files")),
            QStringLiteral("120 of 240 files"));
}

// Raises the signal directly in the graph, without the stream, to pin down how a burst of events
// is thinned out: one read at its start and one at the one-second mark.
TEST_F(AlbumImportsPageTest, ProgressEventsReloadThroughTheGraph) {
  fk::addAlbumImport(nas_, job("r", "Wedding", "running"));
  QQuickItem* root = load(kSectionBody, 900, 700);
  ASSERT_TRUE(root);
  settleReads(1);
  // Separates the burst from the first load. Together with the second that follows, the clock
  // moves 4 s, which stays below the 10 s poll, so no poll adds a read to the counts.
  timers_->advance(3000);
  // Ten signals at 0, 50, up to 450 ms; the clock stands at 500 ms after the loop.
  for (int i = 0; i < 10; ++i) {
    graph_->realtimeSignals().raiseAlbumImport();
    settle();
    timers_->advance(50);
  }
  settleReads(2);
  // settleReads accepts more reads than asked for, so the exact count is checked separately: ten
  // events have caused one reload so far.
  EXPECT_EQ(reads(), 2u);
  // Changed between the two reads. The leading one still saw 96 files, so a count of 200 proves
  // that the trailing read happened and was shown.
  ASSERT_TRUE(fk::advanceAlbumImport(nas_, "r", {{"files_done", 200}}));
  timers_->advance(500);  // the one-second mark
  settleReads(3);
  EXPECT_EQ(textOnceShown(QStringLiteral("album-import-count-r"), QStringLiteral("200 of 240 files")),
            QStringLiteral("200 of 240 files"));
}

// The Loader lets a test destroy the section while the page, the window and the graph live on.
constexpr char kClosableSectionBody[] = R"(
    Loader {
        objectName: "section-loader"
        width: holder.width
        sourceComponent: Component { AlbumImportsSection {} }
    }
)";

// Checks that a destroyed section leaves nothing behind in the graph, neither its listener nor a
// timer that would still read the list.
TEST_F(AlbumImportsPageTest, ClosingTheSectionReleasesTheStreamAndItsTimers) {
  fk::addAlbumImport(nas_, job("r", "Wedding", "running"));
  // Measured before the page loads, because the graph may have listeners of its own; the section
  // has to add exactly one and take it away again.
  const int listenersBefore = graph_->realtimeEvents().listenerCount();
  QQuickItem* root = load(kClosableSectionBody, 900, 700);
  ASSERT_TRUE(root);
  settleReads(1);
  EXPECT_EQ(graph_->realtimeEvents().listenerCount(), listenersBefore + 1);
  // A running job arms the 10 s poll; a progress event after the leading reload arms
  // the trailing one.
  graph_->realtimeSignals().raiseAlbumImport();
  // Waits until the leading reload is through, so that the next event falls into the running
  // interval and has to wait for its trailing read.
  settleReads(2);
  graph_->realtimeSignals().raiseAlbumImport();
  settle();
  const size_t readsAtClose = reads();
  QObject* loader = harness_.findObject(QStringLiteral("section-loader"));
  ASSERT_TRUE(loader);
  // Turning a Loader inactive destroys its item. The turns that follow let deferred deletions run
  // before the listeners are counted.
  loader->setProperty("active", false);
  for (int i = 0; i < 5; ++i) settle();
  EXPECT_EQ(graph_->realtimeEvents().listenerCount(), listenersBefore);
  // Three poll periods are also far longer than the one-second interval, so a surviving poll or
  // trailing timer would fire and show up as an extra read.
  timers_->advance(AlbumImportsSection::kStalePollMs * 3);
  for (int i = 0; i < 5; ++i) settle();
  EXPECT_EQ(reads(), readsAtClose);
}

// Reuses the signed-in owner and the fake NAS of the base fixture and adds what the analytics page
// needs. A test fills sharing().analytics before it calls open(), because the page asks for its
// figures when it loads.
class ShareAnalyticsPageTest : public AlbumImportsPageTest {
protected:
  fk::SharingState& sharing() { return fk::sharingState(nas_); }
  // Returns once the page has left "loading", whatever came of it, plus a few turns for the
  // layout. The caller has to check status() itself, since "data" and "hidden" both end the wait.
  QQuickItem* open(int width) {
    QQuickItem* root = load(kAnalyticsBody, width, 1100);
    EXPECT_TRUE(waitFor([&] {
      QQuickItem* page = item(QStringLiteral("share-analytics-screen"));
      return page && page->property("status").toString() != QLatin1String("loading");
    }));
    for (int i = 0; i < 3; ++i) settle();
    return root;
  }
  QString status() {
    QQuickItem* page = item(QStringLiteral("share-analytics-screen"));
    return page ? page->property("status").toString() : QStringLiteral("<none>");
  }
};

TEST_F(ShareAnalyticsPageTest, TilesFollowTheWidthAndTheChartTheDays) {
  json daily = json::array();
  // The day is built with a fixed leading zero, which holds for one-digit days. Views run 2, 4, up
  // to 14; downloads go 1, 2, 0, 1, 2, 0, 1, so some days have none.
  for (int d = 1; d <= 7; ++d)
    daily.push_back({{"day", "2026-03-0" + std::to_string(d)}, {"views", d * 2}, {"downloads", d % 3}});
  // The lists include awkward entries on purpose: a visit of an unlisted kind, a download without
  // a name and a name too long for its row.
  sharing().analytics["l1"] = {{"visits", 42},
                               {"downloads", 9},
                               {"unique_visitors", 17},
                               {"unique_visitors_7d", 5},
                               {"last_accessed_at", "2026-03-07T18:00:00Z"},
                               {"recent",
                                {{{"kind", "download"}, {"created_at", "2026-03-07T18:00:00Z"}},
                                 {{"kind", "view"}, {"created_at", "2026-03-07T17:00:00Z"}},
                                 {{"kind", "other"}, {"created_at", "2026-03-06T09:00:00Z"}}}},
                               {"daily", daily},
                               {"top_downloads",
                                {{{"name", "IMG_0042 with a rather long name that must be cut.jpg"}, {"downloads", 6}},
                                 {{"name", nullptr}, {"downloads", 3}}}}};
  // The two widths lie on either side of the breakpoint: 599 must stack the tiles, 600 must put
  // them in one row.
  for (const int width : {599, 600}) {
    SCOPED_TRACE(width);
    QQuickItem* root = open(width);
    ASSERT_TRUE(root);
    ASSERT_EQ(status(), QStringLiteral("data"));
    QQuickItem* visits = item(QStringLiteral("analytics-visits"));
    QQuickItem* unique = item(QStringLiteral("analytics-unique-visitors"));
    QQuickItem* downloads = item(QStringLiteral("analytics-downloads"));
    ASSERT_TRUE(visits && unique && downloads);
    // Scene coordinates make the tiles comparable even if they sit in different parents.
    const QPointF v = visits->mapToScene({0, 0}), u = unique->mapToScene({0, 0}), d = downloads->mapToScene({0, 0});
    if (width >= 600) {
      EXPECT_EQ(v.y(), u.y());
      EXPECT_EQ(u.y(), d.y());
      EXPECT_LT(v.x(), u.x());
      EXPECT_LT(u.x(), d.x());
      EXPECT_EQ(visits->height(), unique->height());
      EXPECT_NEAR(visits->width(), unique->width(), 1.0);
    } else {
      // The narrow layout: visits and downloads share a row, and unique visitors takes the full
      // width below them.
      EXPECT_EQ(v.y(), d.y());
      EXPECT_GT(u.y(), v.y());
      EXPECT_NEAR(unique->width(), item(QStringLiteral("analytics-tiles"))->width(), 1.0);
    }
    EXPECT_EQ(unique->property("note").toString(), QStringLiteral("5 in the last 7 days"));
    EXPECT_EQ(text(QStringLiteral("analytics-last-accessed")), QStringLiteral("Last opened 2026-03-07"));
    QQuickItem* chart = item(QStringLiteral("analytics-daily-chart"));
    ASSERT_TRUE(chart);
    EXPECT_EQ(chart->height(), 200);
    // One group for each of the seven seeded days.
    EXPECT_EQ(chart->property("groups").toList().size(), 7);
    EXPECT_EQ(chart->property("semanticLabel").toString(),
              QStringLiteral("Visits and downloads per day over the last 7 days"));
    EXPECT_TRUE(shown(QStringLiteral("analytics-top-downloads")));
    EXPECT_FALSE(shown(QStringLiteral("analytics-empty")));
    // Index 2 is the entry of kind "other", which is worded as a view. Its time of day is dropped
    // and the date kept.
    EXPECT_EQ(text(QStringLiteral("analytics-recent-text-2")), QStringLiteral("Viewed \u2022 2026-03-06"));
    shots(root, QStringLiteral("share-analytics-data-") + QString::number(width), {QSize(width, 1100)});
  }
}

// The page beside a navigation rail: the tiles follow the window's width, not the page's.
constexpr char kAnalyticsBesideRailBody[] = R"(
    ShareAnalyticsScreen {
        x: 80
        width: holder.width - 80
        height: holder.height
        linkId: "l1"
        fileName: "Trip to the coast.zip"
    }
)";

// Tells the window's width from the page's: the window is 600 wide, but the page beside the rail
// gets 600 - 80 = 520. By its own width it would stack the tiles, so equal y values show that the
// window decides.
TEST_F(ShareAnalyticsPageTest, TilesFollowTheWindowNotThePage) {
  sharing().analytics["l1"] = {{"visits", 3},
                               {"downloads", 1},
                               {"unique_visitors", 2},
                               {"unique_visitors_7d", 1},
                               {"recent", json::array()},
                               {"daily", json::array()},
                               {"top_downloads", json::array()}};
  QQuickItem* root = load(kAnalyticsBesideRailBody, 600, 900);
  ASSERT_TRUE(root);
  ASSERT_TRUE(waitFor([&] { return status() == QLatin1String("data"); }));
  for (int i = 0; i < 3; ++i) settle();
  QQuickItem* visits = item(QStringLiteral("analytics-visits"));
  QQuickItem* unique = item(QStringLiteral("analytics-unique-visitors"));
  ASSERT_TRUE(visits && unique);
  EXPECT_EQ(visits->mapToScene({0, 0}).y(), unique->mapToScene({0, 0}).y());
}

TEST_F(ShareAnalyticsPageTest, NoVisitsAndHiddenStates) {
  // The day and the file are present but count 0, so the cards must hide because of the zero
  // figures and not because a list is empty. The recent list has an entry and stays visible. The
  // last access is left out, which gives "Never opened".
  sharing().analytics["l1"] = {{"visits", 0},
                               {"downloads", 0},
                               {"unique_visitors", 0},
                               {"unique_visitors_7d", 0},
                               {"recent", {{{"kind", "view"}, {"created_at", "2026-03-05T10:00:00Z"}}}},
                               {"daily", {{{"day", "2026-03-05"}, {"views", 0}, {"downloads", 0}}}},
                               {"top_downloads", {{{"name", "a.jpg"}, {"downloads", 0}}}}};
  QQuickItem* root = open(800);
  ASSERT_TRUE(root);
  ASSERT_EQ(status(), QStringLiteral("data"));
  EXPECT_TRUE(shown(QStringLiteral("analytics-empty")));
  EXPECT_FALSE(shown(QStringLiteral("analytics-daily-card")));
  EXPECT_FALSE(shown(QStringLiteral("analytics-top-downloads")));
  EXPECT_TRUE(shown(QStringLiteral("analytics-recent")));
  EXPECT_EQ(text(QStringLiteral("analytics-last-accessed")), QStringLiteral("Never opened"));
  shots(root, QStringLiteral("share-analytics-empty"), {QSize(800, 900)});

  // The refusal is set after the first page was read, so the page is opened again to ask the NAS
  // anew. No figures may remain on screen in the hidden state.
  sharing().analyticsDenied = true;
  root = open(800);
  ASSERT_TRUE(root);
  EXPECT_EQ(status(), QStringLiteral("hidden"));
  EXPECT_TRUE(shown(QStringLiteral("share-analytics-hidden")));
  EXPECT_FALSE(shown(QStringLiteral("share-analytics-content")));
  shots(root, QStringLiteral("share-analytics-hidden"), {QSize(800, 600)});
}

}  // namespace
}  // namespace lk

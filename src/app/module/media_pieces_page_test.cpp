// The media section's pieces through LarkspenApp against a fake NAS, offscreen: the
// memories card, the EXIF sheet, the session retry wrapper and the section bar inset.

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QQuickItem>
#include <QTemporaryDir>

#include <string>
#include <vector>

#include "app/app_graph.h"
#include "core/channels/method_channel.h"
#include "fakes/fake_nas.h"
#include "fakes/file_api_routes.h"
#include "fakes/file_routes.h"
#include "fakes/media_routes.h"
#include "features/media/exif_rows.h"
#include "features/media/media_library.h"
#include "features/viewer/viewer_scope.h"
#include "core/theme/quick/kit_services.h"
#include "module/kit_wiring.h"
#include "module/page_test_fixture.h"
#include "support/test_support.h"
#include "support/virtual_timer_source.h"
#include "support/virtual_wait.h"
#include "support/zone_guard.h"
#include "ui/kit_test_support.h"

namespace lk {
namespace {

namespace fk = fakes;

// Used for the injected fault and for the request count alike, so a test that breaks the route
// also counts the calls to it.
const std::string kMemories = "/api/v1/gallery/memories";

// The card above a marker (an empty card leaves no gap), with a router stand-in that
// records the pushes, and the EXIF sheet's opener.
constexpr char kPage[] = R"(
import QtQuick
import Larkspen
import Larkspen.Media
import Larkspen.Theme
Item {
    id: holder
    property var pushed: []
    Rectangle {
        anchors.fill: parent
        color: Theme.colors.surface
    }
    function showExif(item) { return MediaSheets.showExifSheet(holder, item) }
    QtObject {
        id: stubRouter
        function push(location) { holder.pushed = holder.pushed.concat([location]) }
        function mediaVideoPath(id) { return LarkspenApp.router.mediaVideoPath(id) }
        function mediaViewerPath(id) { return LarkspenApp.router.mediaViewerPath(id) }
    }
    Column {
        x: 24
        y: 24
        width: parent.width - 48
        MemoriesCard {
            objectName: "card"
            width: parent.width
            router: stubRouter
        }
        Item {
            objectName: "below"
            width: 40
            height: 4
        }
    }
}
)";

// Builds its own graph and NAS instead of using the shared media fixture, as it needs the file
// routes and a fixed wall clock. Members are destroyed in reverse order, so the harness with its
// QML goes before the NAS, the messenger and the timers it was set up with.
class MediaPiecesPageTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() { test::keepLarkspenModule(); }

  MediaPiecesPageTest() {
    fk::FakeNas::Options options;
    options.deviceId = "nas-home-1";
    nas_ = std::make_unique<fk::FakeNas>(options);
    fk::installFileApiRoutes(*nas_);
    fk::installMediaRoutes(*nas_);
    // Set before the graph is built, so nothing in it sees another date. The "years ago" labels
    // count from this year: 2025 - 2023 = 2 and 2025 - 2024 = 1.
    timers_->setWallClock(QDateTime(QDate(2025, 6, 1), QTime(12, 0), Qt::UTC));
    graph_ = test::providePageGraph(harness_.engine(), test::pageOverrides(timers_, &messenger_, dir_.path()));
    // The order matters: the owner is signed in first, then the NAS is made active on the LAN for
    // that session.
    test::signInOwner(*graph_, *nas_, *timers_);
    test::activateOnLan(*graph_, *nas_, *timers_);
  }
  ~MediaPiecesPageTest() override {
    // Done in the destructor body, while the graph and the server both still exist, so replies let
    // go here can be drained before either is torn down.
    nas_->server().release("*", "*");
    test::drainEvents();
  }

  // A photo of 2023 (23:30Z on New Year's Eve: 2024 in UTC+2), a video of 2024 and a
  // photo that is no memory.
  void putMemories() {
    fk::putMediaItem(*nas_, {.id = "m1", .name = "eve.jpg", .capturedAt = "2023-12-31T23:30:00Z", .checksum = "c1"});
    fk::putMediaItem(*nas_, {.id = "m2",
                             .name = "clip.mp4",
                             .mimeType = "video/mp4",
                             .capturedAt = "2024-06-01T10:00:00Z",
                             .checksum = "c2"});
    fk::putMediaItem(*nas_, {.id = "p3", .name = "plain.jpg"});
    // The thumbnails are stored under the ids of the media items, which ties each picture to its
    // tile. p3 gets none, as no tile is expected for it.
    fk::putFile(*nas_, "m1", {.thumbnail = picture(QColor(214, 120, 60), QColor(90, 40, 120))});
    fk::putFile(*nas_, "m2", {.thumbnail = picture(QColor(40, 140, 190), QColor(20, 60, 50))});
  }
  // A JPEG thumbnail: a vertical blend of two colours.
  static std::string picture(const QColor& top, const QColor& bottom) {
    QImage image(200, 200, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
      // Dividing by 199, the last row's number, makes row 0 exactly the top colour and row 199
      // exactly the bottom one.
      const double t = y / 199.0;
      const QColor c =
          QColor::fromRgbF(top.redF() * (1 - t) + bottom.redF() * t, top.greenF() * (1 - t) + bottom.greenF() * t,
                           top.blueF() * (1 - t) + bottom.blueF() * t);
      for (int x = 0; x < image.width(); ++x) image.setPixelColor(x, y, c);
    }
    // Encoded in memory, with no file. The conversion at the end keeps the array's length, so zero
    // bytes inside the JPEG do not cut it short.
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG");
    return bytes.toStdString();
  }
  // Loads kPage; tests with other QML call harness_.load themselves and set root_. A failed load
  // is recorded but does not stop the test, and root_ is then null.
  QObject* load(int width = 1280, int height = 800) {
    root_ = harness_.load(kPage, width, height);
    EXPECT_TRUE(root_) << harness_.lastError().toStdString();
    // The pictures of the active NAS load through the kit's client, as in the window.
    if (KitServices* kit = KitServices::of(harness_.engine())) wireKit(*kit, *graph_);
    settle();
    return root_;
  }
  // Events first, then a frame, so that the frame is drawn from the state the events left behind.
  void settle() {
    test::drainEvents();
    harness_.frame();
  }
  // Lets virtual time pass (real replies arrive meanwhile) until pred holds.
  bool until(const std::function<bool()>& pred, qint64 limitMs = 5'000) {
    // Time moves in steps of 500 virtual milliseconds, so the default limit gives at most ten
    // steps, and none if pred already holds. pred is asked once more after a last settle, so it
    // must describe a state that lasts and not a passing one.
    for (qint64 waited = 0; waited < limitMs && !pred(); waited += 500) {
      test::runTaskVirtual(test::pause(*timers_, 500), *timers_);
      settle();
    }
    settle();
    return pred();
  }
  // Null when nothing has that name or when the object is not a visual item.
  QQuickItem* item(const QString& name) const { return qobject_cast<QQuickItem*>(harness_.findObject(name)); }
  bool shown(const QString& name) const {
    QQuickItem* found = item(name);
    return found && found->isVisible();
  }
  // A null target stops the helper with a failure. Callers can therefore pass item(...) directly,
  // but the test goes on afterwards.
  void tap(QQuickItem* target) {
    ASSERT_TRUE(target);
    harness_.click(harness_.at(target, target->width() / 2, target->height() / 3));
    settle();
  }
  MediaMemories* memories() { return graph_->media().mediaLibrary().memories(); }
  int memoryRequests() const { return nas_->server().requestCount("GET", kMemories); }
  // Takes each size in both themes, with names such as media-memories-row-light-1280x800. The
  // light theme is put back at the end, but the size is not: the window and the root keep the last
  // one in the list.
  void screenshots(const QString& name, QList<QSize> sizes = {QSize(1280, 800), QSize(900, 700)}) {
    for (const int mode : {1, 2}) {
      harness_.setThemeMode(mode);
      for (const QSize size : sizes) {
        harness_.window()->resize(size);
        // The root item is resized along with the window, so its layout matches the size given in
        // the file's name.
        qobject_cast<QQuickItem*>(root_)->setSize(size);
        settle();
        const QString path =
            harness_.saveScreenshot(QStringLiteral("media-%1-%2-%3x%4")
                                        .arg(name, mode == 1 ? QStringLiteral("light") : QStringLiteral("dark"))
                                        .arg(size.width())
                                        .arg(size.height()));
        EXPECT_FALSE(path.isEmpty());
      }
    }
    harness_.setThemeMode(1);
  }

  QTemporaryDir dir_;
  std::shared_ptr<test::VirtualTimerSource> timers_ = std::make_shared<test::VirtualTimerSource>();
  ChannelMessenger messenger_;
  std::unique_ptr<fk::FakeNas> nas_;
  AppGraph* graph_ = nullptr;
  test::KitHarness harness_;
  QObject* root_ = nullptr;
};

TEST_F(MediaPiecesPageTest, TheMemoriesRowLabelsTheYearsAndOpensTheViewers) {
  // The sign in Etc names is reversed, so this is UTC+2. There m1's 23:30Z on 31 December 2023 is
  // already 01:30 on 1 January 2024, and a label worked out in local time would say "1 year ago"
  // instead of 2.
  const test::ZoneGuard zone("Etc/GMT-2");
  putMemories();
  load();
  ASSERT_TRUE(until([&] { return shown(QStringLiteral("memory-tile-m2")); }));
  EXPECT_FALSE(item(QStringLiteral("memory-tile-p3"))) << "only the NAS's memories";
  EXPECT_TRUE(shown(QStringLiteral("memories-header")));

  QQuickItem* photo = item(QStringLiteral("memory-tile-m1"));
  QQuickItem* video = item(QStringLiteral("memory-tile-m2"));
  ASSERT_TRUE(photo && video);
  EXPECT_EQ(test::findItem(photo, QStringLiteral("mediaCaptionText"))->property("text").toString(),
            QStringLiteral("2 years ago"))
      << "the year as the NAS wrote it";
  EXPECT_EQ(test::findItem(video, QStringLiteral("mediaCaptionText"))->property("text").toString(),
            QStringLiteral("1 year ago"));
  EXPECT_FALSE(test::findItem(photo, QStringLiteral("mediaTileHeart"))->isVisible()) << "no heart";
  EXPECT_FALSE(test::findItem(photo, QStringLiteral("mediaTileBadge"))->isVisible()) << "no badge";
  EXPECT_DOUBLE_EQ(item(QStringLiteral("memories-row"))->height(), 140);
  EXPECT_DOUBLE_EQ(photo->width(), 120);
  // The tile's width of 120 and the gap of 8 make 128 from one left edge to the next.
  EXPECT_DOUBLE_EQ(video->x() - photo->x(), 128) << "8 between tiles";
  const auto pictureShown = [&](QQuickItem* tile) {
    QQuickItem* view = test::findItem(tile, QStringLiteral("authImageView"));
    return view && view->property("status").toInt() == 1;
  };
  // The tiles appear before their pictures do, as each thumbnail is a request of its own, so this
  // waits separately and before the screenshots.
  EXPECT_TRUE(until([&] { return pictureShown(photo) && pictureShown(video); })) << "the thumbnails of the NAS";
  screenshots(QStringLiteral("memories-row"));

  tap(photo);
  const std::optional<ViewerScope>& scope = graph_->open().viewerScope().scope();
  ASSERT_TRUE(scope);
  // Two files and not three: the scope is made from the memories, without p3. The photo is first,
  // hence index 0.
  ASSERT_EQ(scope->files.size(), 2) << "the scope holds the video too";
  EXPECT_EQ(scope->files[1].id, QStringLiteral("m2"));
  EXPECT_EQ(scope->index, 0);
  EXPECT_EQ(scope->nasId, std::nullopt);
  tap(video);
  EXPECT_EQ(graph_->open().viewerScope().scope()->index, 1);
  EXPECT_EQ(root_->property("pushed").toStringList(),
            (QStringList{graph_->router().mediaViewerPath(QStringLiteral("m1")),
                         graph_->router().mediaVideoPath(QStringLiteral("m2"))}));
}

TEST_F(MediaPiecesPageTest, NoMemoriesTakeNoSpace) {
  fk::putMediaItem(*nas_, {.id = "p3", .name = "plain.jpg"});
  load();
  // Waits for the answer first; without it the checks could run while the card is still loading.
  ASSERT_TRUE(until([&] { return !memories()->isLoading(); }));
  EXPECT_FALSE(shown(QStringLiteral("card")));
  EXPECT_DOUBLE_EQ(item(QStringLiteral("card"))->height(), 0);
  // The marker moves up to the top of the Column, since a Column leaves invisible items out of its
  // layout.
  EXPECT_DOUBLE_EQ(item(QStringLiteral("below"))->y(), 0);
}

TEST_F(MediaPiecesPageTest, AFailureKeepsTheSkeletonThroughTheRetriesThenRetryFetchesAgain) {
  putMemories();
  fk::Fault fault;
  fault.status = 500;
  fault.body = R"({"error_code":"INTERNAL","message":"boom","request_id":"r1"})";
  nas_->server().setFault("GET", kMemories, fault);
  load();
  // Six requests are well inside the eleven that the failure takes in total, so the card is caught
  // between retries here.
  ASSERT_TRUE(until([&] { return memoryRequests() >= 6; }, 10'000));
  EXPECT_TRUE(shown(QStringLiteral("memories-skeleton"))) << "still loading while it retries";
  EXPECT_FALSE(shown(QStringLiteral("memories-error-state")));

  // The limit is long because the error shows after the last retry. It is virtual time, so the
  // test does not really wait a minute.
  ASSERT_TRUE(until([&] { return shown(QStringLiteral("memories-error-state")); }, 60'000));
  // One first request and ten retries before the card gives up.
  EXPECT_EQ(memoryRequests(), 11);
  EXPECT_FALSE(shown(QStringLiteral("memories-skeleton")));
  EXPECT_EQ(test::findItem(item(QStringLiteral("memories-error-state")), QStringLiteral("emptyTitle"))
                ->property("text")
                .toString(),
            QStringLiteral("Could not load memories"));
  screenshots(QStringLiteral("memories-error"), {QSize(900, 700)});

  // The fault goes before the tap, so the one request that the tap adds, the twelfth, brings the
  // tiles.
  nas_->server().clearFault("GET", kMemories);
  tap(item(QStringLiteral("memories-retry")));
  ASSERT_TRUE(until([&] { return shown(QStringLiteral("memory-tile-m1")); }));
  EXPECT_EQ(memoryRequests(), 12);
}

TEST_F(MediaPiecesPageTest, TheExifSheetShowsTheRowsOrTheEmptyStateTitledWithTheName) {
  // UTC+2 again, this time to show that the capture time is converted: 12:07:09.000123Z must read
  // 14:07:09.000123, with its microseconds kept.
  const test::ZoneGuard zone("Etc/GMT-2");
  load(900, 700);
  ExifInfo exif;
  exif.capturedAt = CardTime::tryParse(QStringLiteral("2024-03-05T12:07:09.000123Z"));
  exif.camera = QStringLiteral("Pixel 8");
  // Markup on purpose: the sheet must show the tags as typed and not as bold text.
  exif.lens = QStringLiteral("<b>wide</b>");
  exif.aperture = QStringLiteral("f/1.7");
  exif.iso = 100;
  exif.width = 4000;
  exif.height = 3000;
  exif.gpsLat = 48.1;
  exif.gpsLon = 11.5;
  QVariant modal;
  const QVariantMap details{{QStringLiteral("name"), QStringLiteral("IMG_0042.jpg")},
                            {QStringLiteral("exif"), exifForQml(exif)}};
  // A function written in QML takes and returns QVariant when it is invoked from C++, hence the
  // wrapped arguments. The returned modal is not used; the sheet is found by name instead.
  ASSERT_TRUE(QMetaObject::invokeMethod(root_, "showExif", Q_RETURN_ARG(QVariant, modal), Q_ARG(QVariant, details)));
  settle();
  QObject* sheet = harness_.findObject(QStringLiteral("appModal"));
  ASSERT_TRUE(sheet);
  EXPECT_EQ(sheet->property("title").toString(), QStringLiteral("IMG_0042.jpg"));
  EXPECT_EQ(sheet->property("actions").toList().size(), 0) << "no actions";
  ASSERT_TRUE(shown(QStringLiteral("exif-detail-list")));
  EXPECT_FALSE(shown(QStringLiteral("exif-empty-state")));
  const QList<QQuickItem*> values =
      test::findItems(item(QStringLiteral("exif-detail-list")), QStringLiteral("exif-value"));
  QStringList texts;
  for (QQuickItem* value : values) texts << value->property("text").toString();
  // The order of the rows is part of the check. Width and height share one row, and so do the
  // coordinates, which are padded to five decimals: 48.1 becomes 48.10000.
  EXPECT_EQ(texts, (QStringList{"2024-03-05 14:07:09.000123", "Pixel 8", "<b>wide</b>", "f/1.7", "100", "4000 x 3000",
                                "48.10000, 11.50000"}));
  EXPECT_EQ(values[2]->property("textFormat").toInt(), Qt::PlainText) << "outside text stays plain";
  screenshots(QStringLiteral("exif-details"));
  // Closed before the second sheet is opened, so the two do not stand over each other.
  QMetaObject::invokeMethod(sheet, "close");
  settle();

  ExifInfo bare;
  bare.width = 4000;
  bare.height = 3000;
  const QVariantMap none{{QStringLiteral("name"), QStringLiteral("scan.png")},
                         {QStringLiteral("exif"), exifForQml(bare)}};
  ASSERT_TRUE(QMetaObject::invokeMethod(root_, "showExif", Q_RETURN_ARG(QVariant, modal), Q_ARG(QVariant, none)));
  settle();
  // Searches the whole window for each match and takes the last one below, because items of the
  // first sheet can still be in the tree under the same names.
  QList<QQuickItem*> empties =
      test::findItems(qobject_cast<QQuickItem*>(root_)->window()->contentItem(), QStringLiteral("exif-empty-state"));
  ASSERT_FALSE(empties.isEmpty());
  QQuickItem* empty = empties.last();
  EXPECT_TRUE(empty->isVisible()) << "dimensions alone are no metadata";
  EXPECT_EQ(test::findItem(empty, QStringLiteral("emptyTitle"))->property("text").toString(),
            QStringLiteral("No metadata available"));
  EXPECT_EQ(test::findItem(empty, QStringLiteral("emptyMessage"))->property("text").toString(),
            QStringLiteral("This file has no camera or location details."));
  screenshots(QStringLiteral("exif-empty"));
}

// The wrapper retries a failing session of the chosen NAS: at once and every 2 s
// while shown, by the back-off while hidden, at once again when shown.
TEST_F(MediaPiecesPageTest, TheRetryWrapperFollowsItsPagesVisibility) {
  MediaLibrary& media = graph_->media().mediaLibrary();
  const QString office = QStringLiteral("nas-office");
  int attempts = 0;
  // Counts the changes signalled for this one id, as the bool adds 1 or 0. The count also rises
  // when the session starts, so the checks compare with a value saved beforehand.
  QObject::connect(&media, &MediaLibrary::sessionChanged, [&](const QString& id) { attempts += id == office; });
  media.setChosenNasId(office);  // the card is not known: the id stands, without a session
  root_ = harness_.load(R"(
import QtQuick
import Larkspen.Media
Item {
    MediaNasAutoRetry {
        objectName: "retry"
        anchors.fill: parent
        Rectangle { objectName: "child"; anchors.fill: parent; color: "transparent" }
    }
}
)",
                        800, 600);
  ASSERT_TRUE(root_) << harness_.lastError().toStdString();
  settle();
  EXPECT_TRUE(shown(QStringLiteral("child")));
  // The baseline is read before the clock moves, so the next step counts the wrapper's first retry
  // alone.
  const int watched = attempts;  // starting the session
  // Advancing by zero runs what is due now without moving the clock, which tells an immediate
  // retry from a delayed one.
  timers_->advance(0);
  EXPECT_EQ(attempts, watched + 1) << "at once";
  // One millisecond short of 2 s and then the last one, which pins the interval from both sides.
  timers_->advance(1'999);
  EXPECT_EQ(attempts, watched + 1);
  timers_->advance(1);
  EXPECT_EQ(attempts, watched + 2) << "2 s after the failure";

  item(QStringLiteral("retry"))->setVisible(false);
  settle();
  const int hidden = attempts;
  int expected = hidden;
  // The waits double from 15 s to 60 s and then stay there; the second 60 s shows the cap. Each
  // round stops one millisecond early, expects no change, then steps over the edge and expects
  // exactly one more attempt.
  for (const qint64 wait : {15'000, 30'000, 60'000, 60'000}) {
    timers_->advance(wait - 1);
    EXPECT_EQ(attempts, expected) << "not before " << wait << " ms";
    timers_->advance(1);
    EXPECT_EQ(attempts, ++expected) << "after " << wait << " ms";
  }
  EXPECT_EQ(attempts, hidden + 4);

  item(QStringLiteral("retry"))->setVisible(true);
  settle();
  // The last hidden wait was 60 s, so an attempt with no time passing must come from the page
  // being shown again and not from the back-off.
  timers_->advance(0);
  EXPECT_EQ(attempts, hidden + 5) << "back in front: at once";
}

// The value is read from two places in one page: an item nested inside the inset and a sibling
// next to it. The sibling must get 0, so the inset reaches its own descendants and is not a global
// setting.
TEST_F(MediaPiecesPageTest, TheBarInsetIsTheCompactBarAndNothingOutside) {
  root_ = harness_.load(R"(
import QtQuick
import Larkspen.Media
Item {
    MediaSectionBarInset {
        objectName: "inset"
        compact: true
        bottomSafeArea: 12
        Item { Item { objectName: "inner"; property real inset: MediaSectionBarInset.value } }
    }
    Item { objectName: "outside"; property real inset: MediaSectionBarInset.value }
}
)",
                        800, 600);
  ASSERT_TRUE(root_) << harness_.lastError().toStdString();
  settle();
  EXPECT_DOUBLE_EQ(item(QStringLiteral("inner"))->property("inset").toDouble(), 72);
  EXPECT_DOUBLE_EQ(item(QStringLiteral("outside"))->property("inset").toDouble(), 0);
  // Changed on the live page without reloading, so the nested binding must follow. The safe area
  // is still 12, yet the value drops to 0.
  item(QStringLiteral("inset"))->setProperty("compact", false);
  settle();
  EXPECT_DOUBLE_EQ(item(QStringLiteral("inner"))->property("inset").toDouble(), 0) << "only the compact class";
}

}  // namespace
}  // namespace lk

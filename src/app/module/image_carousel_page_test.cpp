/*
 * Drives the image carousel inside a real app graph with two fake NASes, and checks both what the
 * page shows and which requests each server received. The fixture first builds the servers, the
 * account card and the sessions. A test then stores its pictures, usually sets the viewer scope
 * (files, a start index and optionally a NAS id), and loads the page after that. It swipes, taps
 * or presses keys, lets frames and events run until the controller has followed, and compares
 * items, controller state, scope and request counts. Timers are virtual, so a test advances the
 * clock itself to bring about a change of connection.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>

#include <memory>
#include <string>

#include "app/app_graph.h"
#include "app/router/app_routes.h"
#include "app/router/router.h"
#include "core/account/account_card_notifier.h"
#include "features/auth/auth_controller.h"
#include "core/network/connection_manager.h"
#include "core/account/account_card_store.h"
#include "core/theme/auth_image_cache.h"
#include "core/theme/quick/auth_image_item.h"
#include "core/theme/quick/kit_services.h"
#include "core/utils/shell/notice_queue.h"
#include "fakes/data_plane_routes.h"
#include "fakes/fake_nas.h"
#include "fakes/file_api_routes.h"
#include "fakes/media_routes.h"
#include "features/media/carousel/image_carousel_controller.h"
#include "features/media/media_library.h"
#include "features/open/dispatch/open_dispatcher.h"
#include "features/open/dispatch/open_requests.h"
#include "features/viewer/viewer_scope.h"
#include "features/media/media_test_nas.h"
#include "features/shell/card_picture_test_fake.h"
#include "module/media_page_test_fixture.h"
#include "module/page_test_fixture.h"
#include "support/test_pictures.h"
#include "support/test_support.h"
#include "support/virtual_timer_source.h"
#include "ui/kit_test_support.h"

namespace lk {
namespace {

namespace fk = fakes;

const QString kHome = QStringLiteral("nas-home");
const QString kOffice = QStringLiteral("nas-office");

// testRoute is a context property that load() sets on the engine. It has to exist before this body
// is loaded, because the route binding reads it while the screen is being created.
constexpr char kBody[] = R"(
    ImageCarouselScreen {
        objectName: "screen"
        anchors.fill: parent
        route: testRoute
    }
)";

// The LAN address comes from the running fake server, so the server must exist before its entry is
// made; the card then leads to the port it really listens on.
CardNasEntry cardEntry(fk::FakeNas& nas, const QString& id, const QString& name, const QString& role) {
  CardNasEntry entry;
  entry.deviceId = id;
  entry.name = name;
  entry.role = role;
  entry.lan.ips = {QString::fromStdString(nas.server().host())};
  entry.lan.port = nas.port();
  return entry;
}

// Files of a NAS as the media lists give them to the scope.
FileEntry imageEntry(const std::string& id, const std::string& mime = "image/jpeg") {
  FileEntry file;
  file.id = QString::fromStdString(id);
  // The suffix follows the MIME type: "b3" with image/heic becomes b3.heic. Whatever is neither
  // HEIC nor AVIF gets .jpg, a video too, so a test that puts a video in the scope sets the name
  // itself.
  file.name = file.id + (mime == "image/heic"   ? QStringLiteral(".heic")
                         : mime == "image/avif" ? QStringLiteral(".avif")
                                                : QStringLiteral(".jpg"));
  file.mimeType = QString::fromStdString(mime);
  file.version = 1;
  file.updatedAt = QDateTime::fromString(QStringLiteral("2024-03-07T10:00:00Z"), Qt::ISODate);
  return file;
}

// The carousel in the real graph: the home NAS active on the LAN, the office NAS of the
// account reached through a data-plane session, as the media section shows it.
class ImageCarouselPageTest : public test::MediaPageTest {
protected:
  // The set-up is in make() so that a derived fixture can run the same steps with another role at
  // the office NAS.
  void SetUp() override { make(QStringLiteral("member")); }
  void make(const QString& officeRole) {
    // The cache is set for the whole process, not for one page, so TearDown has to take it out
    // again before the next test.
    AuthImageItem::setCacheForTests(&cache_);
    fk::FakeNas::Options homeOptions;
    homeOptions.deviceId = kHome.toStdString();
    homeOptions.name = "Home";
    home_ = std::make_unique<fk::FakeNas>(homeOptions);
    fk::FakeNas::Options officeOptions;
    officeOptions.host = "127.0.53.2";
    officeOptions.deviceId = kOffice.toStdString();
    officeOptions.name = "Office";
    office_ = std::make_unique<fk::FakeNas>(officeOptions);
    for (fk::FakeNas* nas : {home_.get(), office_.get()}) {
      fk::installFileApiRoutes(*nas);
      fk::installMediaRoutes(*nas);
    }
    // Only the office NAS gets the data-plane routes, as the home NAS is reached directly on the
    // LAN.
    fk::installDataPlaneRoutes(*office_);

    AppGraph::Overrides graphOverrides = overrides();
    // The map is read at the time of the call, so a test can still add a copy after the graph has
    // been built. An id that is not in the map means there is no offline copy.
    graphOverrides.seams.offlineCopyPath = [this](const FileEntry& entry) -> std::optional<QString> {
      if (!offlineCopies_.contains(entry.id)) return std::nullopt;
      return offlineCopies_.value(entry.id);
    };
    // The account's card: the home NAS (active) and the office NAS with the given role.
    AccountCard card;
    card.nases = {cardEntry(*home_, kHome, QStringLiteral("Home"), QStringLiteral("owner")),
                  cardEntry(*office_, kOffice, QStringLiteral("Office"), officeRole)};
    card.activeDeviceId = kHome;
    // The card store is part of the overrides, so the card must be complete before provide() takes
    // them; they are moved from there and not usable afterwards.
    graphOverrides.accountCardStore = std::make_shared<test::ReadOnlyCardStore>(card);
    provide(std::move(graphOverrides));
    // The order matters: both NASes are signed in before home becomes active, and the card is
    // built before the office NAS is chosen, since the card is what lists it. The session to the
    // office NAS comes up in the background, hence the wait at the end.
    test::signInOwner(*graph_, *home_, *timers_);
    test::signInOwner(*graph_, *office_, *timers_);
    test::activateOnLan(*graph_, *home_, *timers_);
    run(graph_->accountCard().build());
    graph_->media().mediaLibrary().setChosenNasId(kOffice);
    ASSERT_TRUE(test::waitUntil([this] { return officeConnected(); }, 10000)) << "a session to the office NAS";
  }
  void TearDown() override {
    AuthImageItem::setCacheForTests(nullptr);
    // Requests that a test left on hold are let go, so that a test that ended early does not leave
    // a server waiting. The events are drained afterwards to let the answers through.
    for (fk::FakeNas* nas : {home_.get(), office_.get()}) nas->server().release("*", "*");
    test::drainEvents();
  }

  bool officeConnected() {
    test::drainEvents();
    try {
      // An exception here counts as "not connected yet" and not as a failure, so that make() can
      // go on polling until a client for the office NAS exists.
      return graph_->media().mediaLibrary().mediaDioFor(kOffice) != nullptr;
    } catch (const std::exception&) {
      return false;
    }
  }
  template <typename T>
  T run(QCoro::Task<T> task) {
    // The task may wait on a virtual timer, which does not move by itself, so the helper gets the
    // timer source along with the task.
    return test::runTaskVirtual(std::move(task), *timers_, 300);
  }
  // Puts an image on a NAS: its record, its content and its media row.
  void putImage(fk::FakeNas& nas, const std::string& id, const QByteArray& bytes,
                const std::string& mime = "image/jpeg") {
    fk::FakeEntry e;
    e.id = id;
    // The name comes from imageEntry(), so the record on the NAS and the entry a test puts in the
    // scope agree, for example on b3.heic.
    e.name = imageEntry(id, mime).name.toStdString();
    e.parentId = fk::kDefaultRootId;
    e.mimeType = mime;
    e.sizeBytes = bytes.size();
    fk::putEntry(nas, e, bytes.toStdString());
    fk::putMediaItem(nas, {.id = id, .name = e.name, .mimeType = mime});
  }

  QQuickItem* load(const QString& id, int width = 1280, int height = 800) {
    QVariantMap route{{QStringLiteral("arguments"), QVariantMap{{QStringLiteral("id"), id}}}};
    // The route carries the id in the same nested form the screen reads, under "arguments". The
    // property is set before the load so that the first evaluation already finds it.
    harness_.engine().rootContext()->setContextProperty(QStringLiteral("testRoute"), route);
    auto* root = qobject_cast<QQuickItem*>(
        harness_.loadKit(test::pageWithNotices("import Larkspen.MediaCarousel", kBody), width, height));
    EXPECT_TRUE(root) << harness_.lastError().toStdString();
    // The kit belongs to the engine and is looked up once the page is loaded. From here on its
    // timers follow the test's virtual clock.
    if (KitServices* kit = KitServices::of(harness_.engine())) kit->setTimers(timers_);
    root_ = root;
    settle();
    return root;
  }
  void settle() {
    // One round is not always enough: a frame can post events, and handling them can call for
    // another frame. Three rounds let such short chains run out.
    for (int i = 0; i < 3; ++i) {
      harness_.frame();
      test::drainEvents();
    }
  }
  ImageCarouselController* carousel() const {
    QQuickItem* screen = item(QStringLiteral("screen"));
    // Gives null while no screen is visible or its property holds no such controller. The helpers
    // that read the state use the result unchecked, so a page has to be loaded first.
    return screen ? qobject_cast<ImageCarouselController*>(screen->property("carousel").value<QObject*>()) : nullptr;
  }
  // Pages beside the current one keep hidden copies of its controls.
  QQuickItem* item(const QString& name) const { return visibleItem(name); }
  QString title() const { return item(QStringLiteral("viewer-title"))->property("text").toString(); }
  // The picture of a page (its key is "carousel-" and the file id).
  QQuickItem* picture(const QString& id) const {
    // The lookup goes through the page first because the neighbouring pages have a carouselImage
    // of their own; a search from the root could find the wrong one.
    QQuickItem* page = item(QStringLiteral("carousel-") + id);
    return page ? test::findItem(page, QStringLiteral("carouselImage")) : nullptr;
  }
  bool pictureReady(const QString& id) {
    return test::waitUntil(
        [&] {
          harness_.frame();
          // The picture is looked up again in each poll, since its page may not be built at the
          // first one. The frame before it gives the scene a chance to build it.
          QQuickItem* p = picture(id);
          return p && p->property("status").toInt() == AuthImageItem::Ready;
        },
        10000);
  }
  void swipeTo(int index) {
    QQuickItem* view = item(QStringLiteral("mediaPagerView"));
    ASSERT_TRUE(view);
    view->setProperty("currentIndex", index);
    // The controller's index alone changes before the pager has finished moving, so the wait also
    // asks that the view rests on the page: at index 3 and a width of 1280, contentX must be
    // within half a pixel of 3840.
    test::waitUntil(
        [&] {
          harness_.frame();
          return carousel()->state().currentIndex == index &&
                 std::abs(view->property("contentX").toDouble() - index * view->width()) < 0.5;
        },
        5000);
    settle();
  }
  void tap(const QString& name) {
    QQuickItem* target = item(name);
    // Hidden and missing controls both fail here. ASSERT leaves only this helper, so the calling
    // test goes on and its next check has to notice.
    ASSERT_TRUE(target && target->isVisible()) << name.toStdString();
    harness_.click(harness_.at(target, target->width() / 2, target->height() / 2));
    settle();
  }
  // Counts requests for the file's content only; reading its record or marking it as a favourite
  // uses other paths and does not show up here.
  int contentGets(fk::FakeNas& nas, const std::string& id) const {
    return nas.server().requestCount("GET", fk::contentPathOf(id));
  }
  // Light and dark at both sizes.
  void shots(const QString& name) {
    test::pageShots(harness_, root_, QStringLiteral("carousel-") + name, [&] { settle(); });
  }

  std::unique_ptr<fk::FakeNas> home_;
  std::unique_ptr<fk::FakeNas> office_;
  // Maps a file id to the path of its offline copy. It is empty unless a test fills it, so by
  // default no file has a copy.
  QHash<QString, QString> offlineCopies_;
};

TEST_F(ImageCarouselPageTest, AScopeOfFiveOnTheOfficeNasPagesZoomsAndTogglesThere) {
  QList<FileEntry> files;
  for (int i = 0; i < 5; ++i) {
    const std::string id = "b" + std::to_string(i);
    // b3 is a HEIC, b4 an AVIF, the others JPEGs.
    const std::string mime = i == 3 ? "image/heic" : i == 4 ? "image/avif" : "image/jpeg";
    // The width grows with the index, from 160 for b0 to 320 for b4, so the five pictures differ
    // in shape.
    const QImage picture = test::quarterPicture(160 + 40 * i, 120);
    const QByteArray bytes = i == 3   ? test::heifEncoded(picture, QStringLiteral("heic"))
                             : i == 4 ? test::heifEncoded(picture, QStringLiteral("avif"))
                                      : test::jpegWithOrientation(picture, 1);
    // An encoder that cannot write the format would give no bytes; stopping here separates that
    // from a carousel that fails to decode.
    ASSERT_FALSE(bytes.isEmpty());
    putImage(*office_, id, bytes, mime);
    files << imageEntry(id, mime);
  }
  // The scope starts at index 2, the same file that the route names, and carries the office id.
  // That id is what sends the requests there although home is the active NAS.
  graph_->open().viewerScope().set(files, 2, kOffice);
  ASSERT_TRUE(load(QStringLiteral("b2")));
  ASSERT_TRUE(pictureReady(QStringLiteral("b2")));
  EXPECT_EQ(title(), QStringLiteral("b2.jpg"));
  EXPECT_EQ(contentGets(*office_, "b2"), 1);
  EXPECT_EQ(contentGets(*home_, "b2"), 0);
  // Built on demand: the neighbours the pager keeps ready asked for nothing.
  EXPECT_EQ(contentGets(*office_, "b1") + contentGets(*office_, "b3"), 0);
  EXPECT_TRUE(shown(QStringLiteral("viewer-favourite")));
  shots(QStringLiteral("image"));

  swipeTo(3);
  EXPECT_EQ(title(), QStringLiteral("b3.heic"));
  ASSERT_TRUE(pictureReady(QStringLiteral("b3"))) << "the HEIC decodes in the viewer";
  swipeTo(4);
  ASSERT_TRUE(pictureReady(QStringLiteral("b4"))) << "the AVIF decodes in the viewer";
  swipeTo(2);
  EXPECT_EQ(title(), QStringLiteral("b2.jpg"));
  EXPECT_EQ(contentGets(*office_, "b2"), 1) << "swiping back sends nothing";

  // Zoomed in, the heart marks and then unmarks at the office NAS.
  QQuickItem* zoomable = test::findItem(item(QStringLiteral("media-page-b2")), QStringLiteral("zoomablePage"));
  ASSERT_TRUE(zoomable);
  // The transform is set directly, with a scale of 2 and an offset, so no gesture has to be
  // simulated. The arguments are passed as QVariant because untyped parameters of a QML function
  // are declared that way.
  QMetaObject::invokeMethod(zoomable, "setTransform", Q_ARG(QVariant, 2.0), Q_ARG(QVariant, -200.0),
                            Q_ARG(QVariant, -100.0));
  tap(QStringLiteral("viewer-favourite"));
  ASSERT_TRUE(test::waitUntil([&] { return office_->server().requestCount("PUT", "/api/v1/favourites/b2") == 1; }));
  // The server counts the PUT when it arrives, which is before the controller has dealt with the
  // answer. Waiting for inFlight to clear as well makes sure that the state below is the final one
  // and that the next tap starts fresh.
  ASSERT_TRUE(test::waitUntil([&] { return !carousel()->inFlight(QStringLiteral("b2")); }));
  settle();
  EXPECT_TRUE(fk::mediaItem(*office_, "b2")->favourite) << "accepted with the office NAS's own bearer";
  EXPECT_TRUE(carousel()->state().favourite);
  EXPECT_EQ(item(QStringLiteral("viewer-favourite"))->property("tooltipText").toString(),
            QStringLiteral("Remove favourite"));
  EXPECT_DOUBLE_EQ(zoomable->property("zoomScale").toDouble(), 2.0) << "the toggle kept the zoom";
  EXPECT_EQ(contentGets(*office_, "b2"), 1) << "and fetched nothing again";
  tap(QStringLiteral("viewer-favourite"));
  ASSERT_TRUE(test::waitUntil([&] { return office_->server().requestCount("DELETE", "/api/v1/favourites/b2") == 1; }));
  ASSERT_TRUE(test::waitUntil([&] { return !carousel()->inFlight(QStringLiteral("b2")); }));
  EXPECT_FALSE(fk::mediaItem(*office_, "b2")->favourite);
  // The home NAS must not see a request of any method for this file, neither for the marking nor
  // for the unmarking.
  EXPECT_EQ(home_->server().requestCount("*", "/api/v1/favourites/b2"), 0);
}

// On a desktop: the arrow keys page (not while the page is zoomed) through the pictures
// only (the video of the scope is no page), and Escape closes the carousel.
TEST_F(ImageCarouselPageTest, TheKeysPageThroughThePicturesAndEscapeCloses) {
  QList<FileEntry> files;
  for (const std::string id : {"b0", "v0", "b1"}) {
    const std::string mime = id == "v0" ? "video/mp4" : "image/jpeg";
    putImage(*office_, id, test::jpegWithOrientation(test::quarterPicture(160, 120), 1), mime);
    FileEntry file = imageEntry(id, mime);
    // imageEntry() would have named the video v0.jpg, so it gets a video name here and cannot pass
    // for a picture by its suffix.
    if (id == "v0") file.name = QStringLiteral("clip.mp4");
    files << file;
  }
  graph_->open().viewerScope().set(files, 0, kOffice);
  // Signed in, so that the router keeps the viewer on its stack.
  graph_->auth().authController();
  test::drainEvents();
  // The state is copied, changed in two fields and set as a whole, so its other fields stay as
  // they were. Draining the events first lets work already queued run before the change and not on
  // top of it.
  AuthState signedIn = graph_->auth().authController().state();
  signedIn.status = AuthStatus::fullyAuthenticated;
  signedIn.phoneVerified = true;
  graph_->auth().authController().setState(signedIn);
  // The files route goes in first so that something lies beneath the viewer; without it Escape
  // would have nothing to return to.
  graph_->router().go(QStringLiteral("/files"));
  graph_->router().push(AppRoutes::mediaViewerPath(QStringLiteral("b0")));
  test::drainEvents();
  ASSERT_TRUE(graph_->router().canPop());
  ASSERT_TRUE(load(QStringLiteral("b0")));
  ASSERT_TRUE(pictureReady(QStringLiteral("b0")));
  // Three files are in the scope but only b0 and b1 are pictures, so the pages are numbered 0 and
  // 1 and b1 has index 1 although it is third in the scope.
  EXPECT_EQ(carousel()->state().count(), 2);
  const auto pressed = [&](int key, int index) {
    harness_.key(key);
    // Each poll settles before it compares, so the key has been handled even where the expected
    // index is the current one, as with the press on the last page.
    return test::waitUntil([&] {
      settle();
      return carousel()->state().currentIndex == index;
    });
  };
  ASSERT_TRUE(pressed(Qt::Key_Right, 1));
  EXPECT_EQ(title(), QStringLiteral("b1.jpg")) << "the video was passed over";
  ASSERT_TRUE(pictureReady(QStringLiteral("b1")));
  EXPECT_EQ(contentGets(*office_, "v0"), 0);
  shots(QStringLiteral("keys"));
  ASSERT_TRUE(pressed(Qt::Key_Right, 1)) << "the last page stays";
  QQuickItem* zoomable = test::findItem(item(QStringLiteral("media-page-b1")), QStringLiteral("zoomablePage"));
  ASSERT_TRUE(zoomable);
  QMetaObject::invokeMethod(zoomable, "setTransform", Q_ARG(QVariant, 2.0), Q_ARG(QVariant, -100.0),
                            Q_ARG(QVariant, -100.0));
  settle();
  // The key is sent without pressed() because no change is expected: there is nothing to wait for,
  // only a settle and a look at the index.
  harness_.key(Qt::Key_Left);
  settle();
  EXPECT_EQ(carousel()->state().currentIndex, 1) << "a zoomed page holds still";
  // Back at its normal scale the page lets the arrow keys through again, which the next press
  // shows by reaching index 0.
  QMetaObject::invokeMethod(zoomable, "reset");
  settle();
  ASSERT_TRUE(pressed(Qt::Key_Left, 0));
  EXPECT_EQ(title(), QStringLiteral("b0.jpg"));

  const QString viewer = graph_->router().location();
  harness_.key(Qt::Key_Escape);
  settle();
  EXPECT_NE(graph_->router().location(), viewer) << "Escape closed the carousel";
}

TEST_F(ImageCarouselPageTest, ARefusedFavouriteRevertsAndShowsTheSnackBar) {
  putImage(*office_, "b0", test::jpegWithOrientation(test::quarterPicture(160, 120), 1));
  graph_->open().viewerScope().set({imageEntry("b0")}, 0, kOffice);
  ASSERT_TRUE(load(QStringLiteral("b0")));
  // The fault is set after the load, and only for PUT, so the page itself comes up normally and
  // the refusal meets the tap alone.
  office_->server().setFault("PUT", "/api/v1/favourites/{id}", test::refusedWith(403, "PERMISSION_DENIED", -1));
  tap(QStringLiteral("viewer-favourite"));
  ASSERT_TRUE(test::waitUntil([&] { return graph_->notices().showing(); }));
  settle();
  EXPECT_EQ(graph_->notices().message(), QStringLiteral("Could not update favourite"));
  EXPECT_FALSE(carousel()->state().favourite);
  // The scope holds its own copy of the mark, so it is checked beside the controller's state; a
  // mark left there would come back the next time the viewer reads the scope.
  EXPECT_FALSE(graph_->open().viewerScope().scope()->files[0].favourite);
}

TEST_F(ImageCarouselPageTest, AnIdOutsideTheScopeLoadsFromTheActiveNasAfterASpinner) {
  putImage(*home_, "a1", test::jpegWithOrientation(test::quarterPicture(200, 100), 6));
  // The office server has already answered requests during the set-up. Clearing them lets the
  // count further down speak for this page only.
  office_->server().clearRequests();
  // The answer for the file's record is held back, which keeps the page in its loading state for
  // as long as the checks and the pictures need it.
  home_->server().setFault("GET", fk::kFileRoute, {.hold = true});
  ASSERT_TRUE(load(QStringLiteral("a1")));
  ASSERT_TRUE(home_->server().waitForRequest("GET", "/api/v1/files/a1"));
  settle();
  EXPECT_TRUE(shown(QStringLiteral("viewer-loading")));
  EXPECT_TRUE(title().isEmpty());
  EXPECT_FALSE(shown(QStringLiteral("viewer-favourite")));
  shots(QStringLiteral("loading"));
  // The fault is cleared before the held request is released; otherwise a later request for the
  // record would be held as well.
  home_->server().clearFaults();
  home_->server().release("GET", fk::kFileRoute);
  ASSERT_TRUE(pictureReady(QStringLiteral("a1")));
  EXPECT_EQ(title(), QStringLiteral("a1.jpg"));
  EXPECT_EQ(carousel()->state().count(), 1);
  EXPECT_EQ(home_->server().requestCount("GET", "/api/v1/files/a1"), 1);
  EXPECT_EQ(office_->server().requestCount("GET", "/api/v1/files/a1"), 0);
  // Orientation 6: the stored landscape picture stands upright.
  const QSize decoded =
      test::findItem(picture(QStringLiteral("a1")), QStringLiteral("authImageView"))->property("decodedSize").toSize();
  // The stored picture is 200 by 100, and orientation 6 asks for a quarter turn, so the upright
  // result is taller than wide. Only the proportion is compared, not the exact size.
  EXPECT_LT(decoded.width(), decoded.height());

  // The heart of a file outside the scope: the scope becomes that file alone.
  tap(QStringLiteral("viewer-favourite"));
  ASSERT_TRUE(test::waitUntil([&] { return home_->server().requestCount("PUT", "/api/v1/favourites/a1") == 1; }));
  ASSERT_EQ(graph_->open().viewerScope().scope()->files.size(), 1);
  EXPECT_TRUE(graph_->open().viewerScope().scope()->files[0].favourite);
  EXPECT_EQ(title(), QStringLiteral("a1.jpg"));
}

TEST_F(ImageCarouselPageTest, AFileTheNasDoesNotKnowShowsTheViewerErrorWithoutRetry) {
  // No NAS was given a file with this id and no scope is set, so the lookup itself fails. Asking
  // again could not help, which is why the error comes without a retry button.
  ASSERT_TRUE(load(QStringLiteral("gone")));
  ASSERT_TRUE(test::waitUntil([&] {
    settle();
    return shown(QStringLiteral("viewerError"));
  }));
  EXPECT_FALSE(shown(QStringLiteral("viewerErrorRetry")));
  EXPECT_FALSE(shown(QStringLiteral("viewer-favourite")));
  EXPECT_TRUE(title().isEmpty());
  shots(QStringLiteral("error"));
}

TEST_F(ImageCarouselPageTest, LocalFilesShowUprightWithoutAHeart) {
  // The directory removes its files when it goes out of scope, so it is declared first and lives
  // until the test has shown both pictures.
  QTemporaryDir local;
  const QImage stored = test::quarterPicture(200, 100);
  const QString turned = local.filePath(QStringLiteral("turned.jpg"));
  const QString heic = local.filePath(QStringLiteral("photo.heic"));
  for (const auto& [path, bytes] : {std::pair{turned, test::jpegWithOrientation(stored, 6)},
                                    std::pair{heic, test::heifEncoded(stored, QStringLiteral("heic"))}}) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
  }
  FileEntry first = imageEntry("local:aa");
  FileEntry second = imageEntry("local:bb", "image/heic");
  QHash<QString, LocalSource> sources;
  sources.insert(first.id, LocalSource{turned, {}, {}});
  sources.insert(second.id, LocalSource{heic, {}, {}});
  // No NAS id is given; the sources, keyed by file id, tell the viewer where each file lies on
  // disk. The ids in the map must therefore match those of the entries.
  graph_->open().viewerScope().set({first, second}, 0, std::nullopt, sources);
  ASSERT_TRUE(load(first.id));
  ASSERT_TRUE(pictureReady(first.id));
  EXPECT_FALSE(shown(QStringLiteral("viewer-favourite")));
  EXPECT_FALSE(shown(QStringLiteral("viewer-favourite-locked")));
  const QSize decoded =
      test::findItem(picture(first.id), QStringLiteral("authImageView"))->property("decodedSize").toSize();
  EXPECT_LT(decoded.width(), decoded.height());
  swipeTo(1);
  ASSERT_TRUE(pictureReady(second.id));
  // The health checks of the connection go on in the background and are taken off the total, so
  // what remains is what the page itself could have asked for.
  EXPECT_EQ(home_->server().requestCount("*", "*") - home_->server().requestCount("GET", "/api/v1/health"), 0)
      << "nothing asked of a NAS";
}

// Offline as a page is made: it shows the offline copy and never asks the NAS, also
// once the NAS answers again; a file without a copy says so.
TEST_F(ImageCarouselPageTest, OfflineAPageReadsTheOfflineCopyAndKeepsItAfterReconnecting) {
  QTemporaryDir local;
  const QString copy = local.filePath(QStringLiteral("a0.jpg"));
  {
    // The inner block closes the file, which writes out its buffer, before the page reads the
    // copy.
    QFile file(copy);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(test::jpegWithOrientation(test::quarterPicture(200, 100), 1));
  }
  offlineCopies_.insert(QStringLiteral("a0"), copy);
  putImage(*home_, "a0", test::jpegWithOrientation(test::quarterPicture(200, 100), 1));
  putImage(*home_, "a1", test::jpegWithOrientation(test::quarterPicture(200, 100), 1));
  home_->server().setFault("*", "*", {.drop = true});
  ConnectionManager& manager = graph_->connectionManager();
  // One failed probe need not be enough to go offline, so the clock is moved and the probe
  // repeated, up to six times. The limit keeps the test from running on for ever, and the
  // assertion after the loop tells whether the state was reached.
  for (int i = 0; i < 6 && manager.state().transport != ConnTransport::offline; ++i) {
    timers_->advance(ConnectionManager::kCheckIntervalMs);
    run(manager.probe());
  }
  ASSERT_EQ(graph_->connectionManager().state().transport, ConnTransport::offline);
  graph_->open().viewerScope().set({imageEntry("a0"), imageEntry("a1")}, 0);
  ASSERT_TRUE(load(QStringLiteral("a0")));
  ASSERT_TRUE(pictureReady(QStringLiteral("a0")));
  // The path proves where the picture came from: a0 also exists on the NAS with the same content,
  // so its look would not tell.
  EXPECT_EQ(picture(QStringLiteral("a0"))->property("localFile").toString(), copy);

  home_->server().clearFaults();
  for (int i = 0; i < 6 && manager.state().transport == ConnTransport::offline; ++i) {
    timers_->advance(ConnectionManager::kCheckIntervalMs);
    run(manager.probe());
  }
  ASSERT_NE(graph_->connectionManager().state().transport, ConnTransport::offline);
  // Going to a1 and back shows both cases: a1 is fetched now that the NAS answers, while a0 stays
  // with the source it was given offline.
  swipeTo(1);
  swipeTo(0);
  EXPECT_TRUE(pictureReady(QStringLiteral("a0")));
  EXPECT_EQ(contentGets(*home_, "a0"), 0) << "the copy, never the NAS";
  EXPECT_EQ(contentGets(*home_, "a1"), 1) << "a page made online reads the NAS";
}

// The file browser's open of an image: the dispatcher sets the scope and pushes the
// viewer route, whose page the router's view builds as this screen.
TEST_F(ImageCarouselPageTest, AnImageOpenedFromTheFilesScreenReachesTheCarousel) {
  putImage(*home_, "a1", test::jpegWithOrientation(test::quarterPicture(200, 100), 1));
  FileEntry entry = imageEntry("a1");
  run(graph_->open().openDispatcher().openFileWithFeedback(graph_->open().openRequests(), entry, std::nullopt));
  test::drainEvents();
  ASSERT_TRUE(graph_->open().viewerScope().scope());
  // QList::value() gives an empty entry for an index out of range, so a wrong index fails the
  // comparison and does not crash the test.
  EXPECT_EQ(graph_->open().viewerScope().scope()->files.value(graph_->open().viewerScope().scope()->index).id,
            QStringLiteral("a1"));

  // The graph's router sends a session that is not signed in to the login; the view is
  // shown here with a signed-in router at the location the dispatcher pushes.
  RedirectInputs inputs;
  inputs.auth.status = AuthStatus::fullyAuthenticated;
  inputs.auth.phoneVerified = true;
  // The lambda holds its own copy of the inputs, so they must be complete before the router is
  // made; later changes to the local variable would not reach it.
  Router router(Router::Deps{.inputs = [inputs] { return inputs; }});
  router.push(AppRoutes::mediaViewerPath(entry.id));
  QObject* view = harness_.loadKit("import Larkspen\nRouterView { anchors.fill: parent }", 1280, 800);
  ASSERT_TRUE(view) << harness_.lastError().toStdString();
  // The view is loaded without a router and gets one that already stands at the viewer's path, so
  // the page appears some time after this line and has to be waited for.
  view->setProperty("router", QVariant::fromValue<QObject*>(&router));
  ASSERT_TRUE(test::waitUntil([&] {
    settle();
    return item(QStringLiteral("imageCarouselScreen")) != nullptr;
  }));
  ASSERT_TRUE(pictureReady(QStringLiteral("a1")));
  EXPECT_EQ(title(), QStringLiteral("a1.jpg"));
}

class ImageCarouselGuestPageTest : public ImageCarouselPageTest {
protected:
  // Replaces the base set-up and does not call it, so make() runs once, with the guest role
  // already in the card.
  void SetUp() override { make(QStringLiteral("guest")); }
};

TEST_F(ImageCarouselGuestPageTest, AGuestSeesTheHeartButCannotPressIt) {
  putImage(*office_, "b0", test::jpegWithOrientation(test::quarterPicture(160, 120), 1));
  FileEntry favourite = imageEntry("b0");
  // The file is marked beforehand so that the locked heart has something to show: a guest still
  // sees the mark, drawn with the "favorite" glyph.
  favourite.favourite = true;
  graph_->open().viewerScope().set({favourite}, 0, kOffice);
  ASSERT_TRUE(load(QStringLiteral("b0")));
  ASSERT_TRUE(pictureReady(QStringLiteral("b0")));
  EXPECT_FALSE(shown(QStringLiteral("viewer-favourite")));
  ASSERT_TRUE(shown(QStringLiteral("viewer-favourite-locked")));
  QQuickItem* heart = item(QStringLiteral("viewer-favourite-locked"));
  EXPECT_FALSE(heart->isEnabled());
  EXPECT_EQ(test::findItem(heart, QStringLiteral("viewerFavouriteGlyph"))->property("glyph").toString(),
            QStringLiteral("favorite"));
  // The click lands in the middle of the disabled heart, where it would count if the control took
  // it. The request count below covers any method, so neither marking nor unmarking can slip
  // through.
  harness_.click(harness_.at(heart, heart->width() / 2, heart->height() / 2));
  settle();
  EXPECT_EQ(office_->server().requestCount("*", "/api/v1/favourites/b0"), 0);
  shots(QStringLiteral("guest"));
}

}  // namespace
}  // namespace lk

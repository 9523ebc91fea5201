// The body of the favourites and folder screens with the real controllers against the
// fake NAS: the gate and list states, hearts (none for guests and audio), paging,
// opening one kind, with screenshots.

#include <gtest/gtest.h>

#include <QQuickItem>
#include <QtQml/qqmlextensionplugin.h>

#include <memory>
#include <string>

#include "features/media/favourites/favourites_controller.h"
#include "features/media/folder/folder_media_controller.h"
#include "features/media/gallery/media_page_test_fixture.h"
#include "support/test_support.h"

// Pulls the static QML module into the test binary, so that the import at the top of kPage
// resolves; the gallery module below needs the same.
Q_IMPORT_QML_PLUGIN(lk_media_favourites_qmlPlugin)
Q_IMPORT_QML_PLUGIN(lk_media_gallery_qmlPlugin)

namespace lk {
namespace {

namespace fk = fakes;

// Route patterns, as the fake server's fault and count calls expect them.
const std::string kFavourites = "/api/v1/favourites";
const std::string kItems = "/api/v1/media/folders/{id}/items";

// A small page around the real top bar and body. The stub router records the pushed locations
// instead of navigating, and hearts collects the ids of pressed hearts without telling a
// controller. Both lists are replaced through concat, since changing a var array in place would
// not notify bindings. The tests set pages, gate, guest, prefix and the titles from C++.
const QByteArray kPage = R"(
import Larkspen.Media.Favourites
Item {
    id: root
    property var pages: null
    property var gate: ({ loading: false, offline: false, cardName: "Home", cardDeviceId: "nas-1", appOnly: false })
    property bool guest: false
    property string title: "Favourites"
    property string subtitle
    property string prefix: "favourites"
    property var hearts: []
    QtObject {
        id: stub
        objectName: "stubRouter"
        property var pushed: []
        function push(location) { pushed = pushed.concat([location]) }
        function pop() {}
        function mediaViewerPath(id) { return "/media/viewer/" + id }
        function mediaVideoPath(id) { return "/media/video/" + id }
        function mediaAudioPath(id) { return "/media/audio/" + id }
    }
    Rectangle { anchors.fill: parent; color: Theme.colors.background }
    MediaPagesTopBar {
        id: bar
        width: parent.width
        title: root.title
        subtitle: root.subtitle
        router: stub
    }
    MediaPagesBody {
        objectName: "body"
        anchors.top: bar.bottom
        anchors.topMargin: 12
        anchors.left: parent.left
        anchors.leftMargin: 24
        anchors.right: parent.right
        anchors.rightMargin: 24
        anchors.bottom: parent.bottom
        pages: root.pages
        gate: root.gate
        guest: root.guest
        router: stub
        prefix: root.prefix
        errorTitle: "Could not load favourites"
        emptyIcon: "favorite_border"
        emptyTitle: "No favourites yet"
        emptyMessage: "Tap the heart on anything you like"
        scrollKey: "favourites-scroll-active"
        onHeart: id => root.hearts = root.hearts.concat([id])
    }
}
)";

// Puts a favourites or a folder controller behind the QML page. The base fixture brings the fake
// NAS, the client and the QML harness; the hooks set here record what the screens ask for beyond
// the list.
class MediaPagesBodyTest : public test::MediaPageFixture {
public:
  void SetUp() override {
    MediaPageFixture::SetUp();
    favourites_ = std::make_unique<FavouritesController>([this] { return client_; },
                                                         [] { return std::optional<QString>(); }, &changes_);
    // scope_ keeps only the latest call, so a test that opens two items sees the scope of the
    // second. invalidations_ counts the requests for a new session.
    favourites_->setScreenHooks(
        [this](QList<FileEntry> files, int index) {
          scope_ = {files, index};
        },
        [this] { ++invalidations_; });
  }
  // Held replies are let go first, and both controllers are destroyed before the client they fetch
  // through is closed.
  void TearDown() override {
    nas_.server().release("*", "*");
    h_.engine().clearComponentCache();
    folder_.reset();
    favourites_.reset();
    closeClient();
  }
  // m0 … m5 of 7 and 1 March: m3 a video, m5 audio, all favourites but m4.
  void putItems(int extra = 0) {
    // Items past m5 are images of 1 March and favourites, so putItems(130) makes m0 … m135, all in
    // folder "fo".
    for (int i = 0; i < 6 + extra; ++i) {
      const bool video = i == 3;
      const bool audio = i == 5;
      fk::putMediaItem(nas_, {.id = "m" + std::to_string(i),
                              .name = "item-" + std::to_string(i) +
                                      (video   ? ".mp4"
                                       : audio ? ".mp3"
                                               : ".jpg"),
                              .mimeType = video   ? "video/mp4"
                                          : audio ? "audio/mpeg"
                                                  : "image/jpeg",
                              .updatedAt = i < 3 ? "2024-03-07T10:00:00Z" : "2024-03-01T10:00:00Z",
                              .folderId = "fo",
                              .favourite = i != 4});
    }
  }
  QObject* load(MediaItemPages* pages, bool wait = true) {
    root_ = h_.loadKit(kPage, 1280, 800);
    EXPECT_TRUE(root_) << h_.lastError().toStdString();
    // Passed as a plain QObject pointer, the type the model's pages property takes. It is set
    // before build(), so the body follows the list from its loading state on.
    root_->setProperty("pages", QVariant::fromValue(static_cast<QObject*>(pages)));
    pages->build();
    if (wait) settle(pages);
    return root_;
  }
  // The extra frame lets the view create and lay out its tiles before a test looks them up.
  void settle(MediaItemPages* pages) {
    EXPECT_TRUE(test::waitUntil([&] { return !pages->isLoading(); }));
    h_.frame();
  }
  // The pressable heart of a tile (not the flag-only icon).
  QQuickItem* heartOf(const QString& tile) {
    // Null covers both a tile that does not exist and one whose button is absent or hidden. Tests
    // that expect no heart should therefore check first that the tile itself is shown.
    QQuickItem* found = item(tile);
    if (!found) return nullptr;
    for (QQuickItem* child : found->findChildren<QQuickItem*>())
      if (child->objectName() == u"media-tile-favourite" && child->isVisible()) return child;
    return nullptr;
  }
  // The counterpart of heartOf() for the icon that only shows the flag; the two are told apart by
  // object name.
  bool flagShown(const QString& tile) {
    QQuickItem* found = item(tile);
    if (!found) return false;
    for (QQuickItem* child : found->findChildren<QQuickItem*>())
      if (child->objectName() == u"mediaTileHeart" && child->isVisible()) return true;
    return false;
  }
  // Goes through a real click in the middle of the item, so the QML handlers run as they would for
  // a user. A null target fails here instead of being dereferenced.
  void press(QQuickItem* target) {
    ASSERT_TRUE(target);
    h_.click(h_.at(target, target->width() / 2, target->height() / 2));
    h_.frame();
  }
  QStringList pushed() const { return h_.findObject(QStringLiteral("stubRouter"))->property("pushed").toStringList(); }
  // Replaces the whole gate object, because bindings on a var property follow an assignment and
  // not a change inside the old object.
  void setGate(bool loading, bool offline) {
    root_->setProperty("gate", QVariantMap{{"loading", loading},
                                           {"offline", offline},
                                           {"cardName", "Home NAS"},
                                           {"cardDeviceId", "nas-1"},
                                           {"appOnly", false}});
    h_.frame();
  }
  // Takes four pictures for a name: light and dark, each at 1280x800 and 900x700.
  void shots(const QString& name) {
    for (const bool dark : {false, true}) {
      h_.setThemeMode(dark ? 2 : 1);
      // Lets the theme transition finish, so that the picture does not catch colours halfway
      // between the two modes.
      test::waitUntil([&] { return !h_.theme()->property("animating").toBool(); }, 3000);
      for (const QSize size : {QSize(1280, 800), QSize(900, 700)}) {
        h_.window()->resize(size);
        // The root item is sized by hand together with the window.
        qobject_cast<QQuickItem*>(root_)->setSize(size);
        h_.frame();
        shoot(QStringLiteral("%1-%2-%3x%4")
                  .arg(name, dark ? QStringLiteral("dark") : QStringLiteral("light"))
                  .arg(size.width())
                  .arg(size.height()));
      }
    }
    // Back to the light theme and the starting size, so presses made after the pictures meet the
    // layout the test began with.
    h_.setThemeMode(1);
    h_.window()->resize(1280, 800);
    qobject_cast<QQuickItem*>(root_)->setSize(QSizeF(1280, 800));
    h_.frame();
  }

  // Declared ahead of the controllers that keep a pointer to it, so it outlives them.
  FavouriteChangedController changes_;
  std::unique_ptr<FavouritesController> favourites_;
  std::unique_ptr<FolderMediaController> folder_;
  std::pair<QList<FileEntry>, int> scope_;
  int invalidations_ = 0;
  QObject* root_ = nullptr;
};

TEST_F(MediaPagesBodyTest, DataShowsDayGroupsHeartsAndOpensOneKind) {
  putItems();
  load(favourites_.get());
  ASSERT_TRUE(shown(QStringLiteral("media-tile-m0")));
  EXPECT_TRUE(shown(QStringLiteral("media-tile-m5")));
  // m4 is the one item that is not a favourite, so the list never contains it.
  EXPECT_FALSE(item(QStringLiteral("media-tile-m4")));
  // Audio shows no heart at all; the others a button.
  EXPECT_FALSE(heartOf(QStringLiteral("media-tile-m5")));
  // m5 is a favourite, so the missing flag is due to its being audio and not to its state.
  EXPECT_FALSE(flagShown(QStringLiteral("media-tile-m5")));
  EXPECT_TRUE(heartOf(QStringLiteral("media-tile-m3")));
  shots(QStringLiteral("favourites-data"));

  // An image opens among the images only; a video on the video route.
  press(item(QStringLiteral("media-tile-m1")));
  // Opening m3 overwrites the scope left by m1. As m3 is the only video, one file remains in it,
  // while the images m0, m1 and m2 are left out.
  press(item(QStringLiteral("media-tile-m3")));
  EXPECT_EQ(pushed(), (QStringList{QStringLiteral("/media/viewer/m1"), QStringLiteral("/media/video/m3")}));
  EXPECT_EQ(scope_.first.size(), 1);
  EXPECT_EQ(scope_.first.value(0).id, QStringLiteral("m3"));

  // The page only records the id, so this checks the signal from the tile and sends nothing to the
  // NAS.
  press(heartOf(QStringLiteral("media-tile-m0")));
  EXPECT_EQ(root_->property("hearts").toStringList(), QStringList{QStringLiteral("m0")});
}

// guest is switched on after loading, which also shows that tiles already on screen follow it. The
// flag replaces the button on m0, while the audio item m5 still shows neither.
TEST_F(MediaPagesBodyTest, GuestsSeeTheFlagButNoButton) {
  putItems();
  load(favourites_.get());
  root_->setProperty("guest", true);
  h_.frame();
  ASSERT_TRUE(shown(QStringLiteral("media-tile-m0")));
  EXPECT_FALSE(heartOf(QStringLiteral("media-tile-m0")));
  EXPECT_TRUE(flagShown(QStringLiteral("media-tile-m0")));
  EXPECT_FALSE(flagShown(QStringLiteral("media-tile-m5")));
}

// The list is loaded throughout. A loading or offline gate hides it, and once the gate opens the
// tiles return without another build().
TEST_F(MediaPagesBodyTest, TheGateComesBeforeTheList) {
  putItems();
  load(favourites_.get());
  setGate(true, false);
  EXPECT_TRUE(shown(QStringLiteral("favourites-skeleton")));
  setGate(false, true);
  EXPECT_TRUE(shown(QStringLiteral("favourites-offline-card")));
  EXPECT_TRUE(shown(QStringLiteral("favourites-offline-list")));
  EXPECT_FALSE(item(QStringLiteral("media-tile-m0")));
  setGate(false, false);
  EXPECT_TRUE(shown(QStringLiteral("media-tile-m0")));
}

// Walks one list from empty to failed to filled.
TEST_F(MediaPagesBodyTest, EmptyAndErrorAndRetryAsksForTheSessionThenRefreshes) {
  load(favourites_.get());
  ASSERT_TRUE(shown(QStringLiteral("favourites-empty")));
  EXPECT_EQ(item(QStringLiteral("favourites-empty"))->property("title").toString(),
            QStringLiteral("No favourites yet"));
  shots(QStringLiteral("favourites-empty"));

  // Used up by the one build() below, so the retry reaches the real route.
  nas_.server().setFault(
      "GET", kFavourites,
      {.status = 500, .body = R"({"error_code":"INTERNAL","message":"m","request_id":"r"})", .times = 1});
  favourites_->build();
  settle(favourites_.get());
  ASSERT_TRUE(shown(QStringLiteral("favourites-error")));
  shots(QStringLiteral("favourites-error"));
  // Added while the error is showing, so m0 can appear only if the retry really fetches again.
  putItems();
  press(item(QStringLiteral("favourites-retry")));
  // Checked without waiting: screenRefresh() calls the hook before it first suspends.
  EXPECT_EQ(invalidations_, 1);
  EXPECT_TRUE(test::waitUntil([&] {
    // Frames are drawn inside the wait, since the tile exists only after the view has taken in the
    // new items.
    h_.frame();
    return shown(QStringLiteral("media-tile-m0"));
  }));
}

// The folder holds 136 items, so page one gives 60 and page two makes it 120, with 16 still to
// come. "elsewhere" has no folder and must not count.
TEST_F(MediaPagesBodyTest, AFolderShowsItsTitleAndPathAndPagesNearTheEnd) {
  putItems(130);
  fk::putMediaItem(nas_, {.id = "elsewhere", .name = "e.jpg"});
  folder_ = std::make_unique<FolderMediaController>(
      FolderMediaKey{QStringLiteral("fo"), std::nullopt, false}, [this] { return client_; },
      [] { return std::optional<QString>(); }, &changes_);
  load(folder_.get());
  // The prefix becomes part of the object names in the body, which is why the grid is found as
  // "folder-grid" below.
  root_->setProperty("prefix", QStringLiteral("folder"));
  root_->setProperty("title", QStringLiteral("Trips"));
  root_->setProperty("subtitle", QStringLiteral("/photos/trips"));
  h_.frame();
  ASSERT_TRUE(shown(QStringLiteral("media-tile-m0")));
  EXPECT_TRUE(shown(QStringLiteral("media-pages-subtitle")));
  shots(QStringLiteral("folder-media"));
  ASSERT_EQ(folder_->itemCount(), 60);
  auto* grid = qobject_cast<QQuickItem*>(h_.findObject(QStringLiteral("folder-grid")));
  ASSERT_TRUE(grid);
  // Scrolling to the end is the only trigger here; the test never calls loadMore() itself.
  QMetaObject::invokeMethod(grid, "positionViewAtEnd");
  EXPECT_TRUE(test::waitUntil([&] {
    h_.frame();
    return folder_->itemCount() == 120;
  }));
  // The first page and one more: reaching the end once must not ask for several pages.
  EXPECT_EQ(nas_.server().requestCount("GET", kItems), 2);
  // An empty subtitle hides its line in the top bar.
  root_->setProperty("subtitle", QString());
  h_.frame();
  EXPECT_FALSE(shown(QStringLiteral("media-pages-subtitle")));
}

}  // namespace
}  // namespace lk

// The album screens through LarkspenApp, offscreen, against the fake NAS as the
// active NAS: the list, the album screen (as owner and as member), the three dialogs
// and the two sheets, with screenshots.

#include <gtest/gtest.h>

#include <QQuickItem>
#include <QQuickWindow>

#include "app/app_graph.h"
#include "core/utils/shell/notice_queue.h"
#include "features/viewer/viewer_scope.h"
#include "fakes/acl_routes.h"
#include "fakes/fake_nas.h"
#include "fakes/file_routes.h"
#include "fakes/media_routes.h"
#include "module/media_page_test_fixture.h"
#include "module/page_test_fixture.h"
#include "support/test_support.h"
#include "ui/kit_test_support.h"

namespace lk {
namespace {

namespace fk = lk::fakes;

// The page body that load() compiles. `which` drives the loader: "list" and "detail" each name a
// component, and another value, such as the empty string, unloads the screen. The stub router sits
// outside the loader, so its records last when showDetail() swaps screens. push() assigns a new
// array made by concat() instead of changing the old one in place, so the property really changes
// and C++ reads the full list.
constexpr char kBody[] = R"(
    anchors.fill: parent
    property var testRoute: null
    property string which: "list"
    // Records what the screens ask of the router.
    QtObject {
        id: stub
        objectName: "stubRouter"
        property var pushed: []
        property int pops: 0
        function push(location, extra) { pushed = pushed.concat([{ "location": location, "extra": extra }]) }
        function pop() { pops += 1; return true }
        function albumDetailPath(id) { return "/media/albums/" + id }
        function mediaViewerPath(id) { return "/media/viewer/" + id }
        function mediaVideoPath(id) { return "/media/video/" + id }
    }
    Loader {
        objectName: "pageLoader"
        anchors.fill: parent
        sourceComponent: holder.which === "list" ? listPage : holder.which === "detail" ? detailPage : null
    }
    Component { id: listPage; AlbumsScreen { router: stub } }
    Component { id: detailPage; AlbumDetailScreen { router: stub; route: holder.testRoute } }
)";

// The usual order in a test: put albums into the fake NAS, call load(), then showDetail() if the
// album screen is wanted. Since the NAS is filled first, the page's first request already finds
// the albums.
class AlbumsPageTest : public test::MediaPageTest {
protected:
  // Leaves two users and eight media items behind, but no album and no page. Ownership in the
  // tests comes from which id, ownerId_ or otherId_, is given to putAlbum().
  void SetUp() override {
    startOnHomeNas([](fk::FakeNas& nas) { fk::installAclRoutes(nas); });
    otherId_ = nas_->addUser("bea@example.test", "Bea Member", "member").id;
    // The ids run from m0 to m7. With i == 3 the item is photo-3.mp4 of type video/mp4, the one
    // video among them, which the badge check relies on. A test that adds items of its own starts
    // at m8 or above.
    for (int i = 0; i < 8; ++i)
      fk::putMediaItem(*nas_, {.id = "m" + std::to_string(i),
                               .name = "photo-" + std::to_string(i) + (i == 3 ? ".mp4" : ".jpg"),
                               .mimeType = i == 3 ? "video/mp4" : "image/jpeg"});
  }

  // Builds a new page with its own stub router, so pushes and pops count from zero. The default
  // size, 1280 by 800, gives the desktop layout; TheGridsSpaceTilesByTheLayout narrows it
  // afterwards.
  void load(const char* which = "list", int width = 1280, int height = 800) {
    // The cast gives null if the page did not compile or its root is no item; the assertion below
    // then prints the harness's error text.
    root_ = qobject_cast<QQuickItem*>(
        harness_.loadKit(test::pageWithNotices("import Larkspen.MediaAlbums", kBody), width, height));
    ASSERT_TRUE(root_) << harness_.lastError().toStdString();
    root_->setProperty("which", QString::fromLatin1(which));
    settle();
  }
  // Goes through the unloaded state on purpose: a null string matches neither screen name, so the
  // loader drops its item. The route is set while nothing is loaded, and the screen built next
  // finds it in place from its first binding on.
  void showDetail(const QVariantMap& album, bool owned) {
    root_->setProperty("which", QString());
    settle();
    // Same shape as the extra the list screen pushes: `album` with the album's map and `owned` as
    // a bool. The first test reads these two keys back from the stub router.
    root_->setProperty("testRoute",
                       QVariantMap{{QStringLiteral("extra"),
                                    QVariantMap{{QStringLiteral("album"), album}, {QStringLiteral("owned"), owned}}}});
    root_->setProperty("which", QStringLiteral("detail"));
    settle();
  }
  // Looked up after the frame and used before the next one: a reload may rebuild the
  // grid during a frame, and an item found before it can be gone after it.
  void tap(const QString& name) {
    settle();
    QQuickItem* target = item(name);
    ASSERT_TRUE(target) << name.toStdString();
    ASSERT_TRUE(target->isVisible()) << name.toStdString();
    // The click goes to the item's centre in scene coordinates: an item of 200 by 100 at (10, 20)
    // is clicked at (110, 70). It is aimed at a point and not at the item, so whatever lies on top
    // there can take it.
    harness_.click(target->mapToScene(QPointF(target->width() / 2, target->height() / 2)));
    settle();
  }
  // Sets the property directly, without key events or focus. The text replaces what the field
  // held, so a test can rely on the exact string, spaces included.
  void type(const QString& field, const QString& text) {
    QQuickItem* target = item(field);
    ASSERT_TRUE(target) << field.toStdString();
    target->setProperty("text", text);
    settle();
  }
  // Read anew from the stub on each call. The list grows over the whole life of a loaded page, so
  // a size of 1 also says that nothing earlier in the test pushed a route.
  QVariantList pushed() const { return harness_.findObject(QStringLiteral("stubRouter"))->property("pushed").toList(); }
  int pops() const { return harness_.findObject(QStringLiteral("stubRouter"))->property("pops").toInt(); }
  NoticeQueue& notices() { return graph_->notices(); }
  // The album as the route carries it, with id and name alone. The items are not part of it; the
  // album screen has to get them from the NAS.
  QVariantMap album(const std::string& id, const std::string& name) const {
    return {{QStringLiteral("id"), QString::fromStdString(id)}, {QStringLiteral("name"), QString::fromStdString(name)}};
  }

  void screenshots(const QString& name) {
    // An open modal fades in first.
    if (QObject* modal = harness_.findObject(QStringLiteral("appModal"))) {
      // Waits for full opacity so that the picture does not catch the fade half way. A modal that
      // stays below 1.0 fails the expectation, but the shots are still taken.
      EXPECT_TRUE(until([&] { return modal->property("opacity").toReal() >= 1.0; }));
    }
    test::pageShots(harness_, root_, QStringLiteral("albums-") + name, [&] { settle(); });
  }

  std::string otherId_;
};

// a1 belongs to the signed-in owner and a2 to Bea, which puts one tile into each section. The
// markup in Bea's album name has to arrive unchanged in the pushed route, so it is compared as
// plain text.
TEST_F(AlbumsPageTest, TheListShowsBothSectionsAndOpensAnAlbumWithItsArgs) {
  fk::putAlbum(*nas_, {"a1", ownerId_, "Holidays"});
  fk::putAlbum(*nas_, {"a2", otherId_, "Bea's <b>trip</b>"});
  load();
  ASSERT_TRUE(until([&] { return shown(QStringLiteral("album-tile-a2")); }));
  EXPECT_TRUE(shown(QStringLiteral("albums-own-header")));
  EXPECT_TRUE(shown(QStringLiteral("albums-shared-header")));
  EXPECT_TRUE(shown(QStringLiteral("albums-section-gap")));
  // Header, 8, tiles; 24 between the sections.
  const auto top = [&](const QString& name) { return item(name)->mapToScene(QPointF(0, 0)).y(); };
  // Distances are taken between scene positions, so they hold wherever the page begins. With a
  // header at y 100 and 30 high, bottom() is 130, and the tile below must start at 138 for the
  // difference of 8.
  const auto bottom = [&](const QString& name) { return top(name) + item(name)->height(); };
  EXPECT_EQ(top(QStringLiteral("album-tile-a1")) - bottom(QStringLiteral("albums-own-header")), 8);
  EXPECT_EQ(top(QStringLiteral("albums-shared-header")) - bottom(QStringLiteral("album-tile-a1")), 24);
  EXPECT_EQ(top(QStringLiteral("album-tile-a2")) - bottom(QStringLiteral("albums-shared-header")), 8);
  // Searched inside each tile, because both tiles contain an item of this name; the own one exists
  // but is hidden.
  EXPECT_FALSE(test::findItem(item(QStringLiteral("album-tile-a1")), QStringLiteral("album-tile-shared"))->isVisible());
  EXPECT_TRUE(test::findItem(item(QStringLiteral("album-tile-a2")), QStringLiteral("album-tile-shared"))->isVisible());
  screenshots(QStringLiteral("list"));

  tap(QStringLiteral("album-tile-a2"));
  ASSERT_EQ(pushed().size(), 1);
  const QVariantMap push = pushed()[0].toMap();
  EXPECT_EQ(push.value("location").toString(), "/media/albums/a2");
  EXPECT_EQ(push.value("extra").toMap().value("album").toMap().value("name").toString(), "Bea's <b>trip</b>");
  EXPECT_FALSE(push.value("extra").toMap().value("owned").toBool());
}

// Runs through two states of one page: first shared albums alone, then a failing reload followed
// by a retry that works.
TEST_F(AlbumsPageTest, OnlySharedAlbumsShowNoGapAndTheEmptyAndErrorStatesShow) {
  fk::putAlbum(*nas_, {"a2", otherId_, "Shared"});
  load();
  ASSERT_TRUE(until([&] { return shown(QStringLiteral("album-tile-a2")); }));
  EXPECT_FALSE(shown(QStringLiteral("albums-own-header")));
  EXPECT_FALSE(shown(QStringLiteral("albums-section-gap")));
  // Measured against the sections' container: y 0 means the missing own section and its gap take
  // up no height, and are not just invisible.
  EXPECT_EQ(item(QStringLiteral("albums-shared-header"))
                ->mapToItem(item(QStringLiteral("albums-sections")), QPointF(0, 0))
                .y(),
            0);

  fk::putAlbum(*nas_, {"a2", ownerId_, "Shared"});
  // Set without a `times` limit, unlike the faults in the dialog tests, and taken away by
  // clearFaults() before the retry is tapped.
  nas_->server().setFault("GET", "/api/v1/albums", fk::Fault{.status = 500, .body = R"({"error_code":"INTERNAL"})"});
  // Reloads through the graph's own controller, so the error has to replace a list that is already
  // on screen.
  graph_->media().mediaAlbums().list()->reload();
  ASSERT_TRUE(until([&] { return shown(QStringLiteral("albums-error")); }));
  screenshots(QStringLiteral("list-error"));
  nas_->server().clearFaults();
  tap(QStringLiteral("albums-retry"));
  ASSERT_TRUE(until([&] { return shown(QStringLiteral("album-tile-a2")); }));
}

// One dialog passes through three submits: a blank name, a failing request and a successful one.
TEST_F(AlbumsPageTest, TheCreateDialogSendsTrimmedNamesAndKeepsItsTextOnFailure) {
  load();
  ASSERT_TRUE(until([&] { return shown(QStringLiteral("albums-empty")); }));
  screenshots(QStringLiteral("list-empty"));
  tap(QStringLiteral("albums-create-action"));
  ASSERT_TRUE(shown(QStringLiteral("album-name-field")));
  // Three spaces trim to nothing. The submit must send no request and leave the dialog open.
  type(QStringLiteral("album-name-field"), QStringLiteral("   "));
  tap(QStringLiteral("album-create-submit"));
  EXPECT_EQ(requests("POST", "/api/v1/albums"), 0);
  EXPECT_TRUE(shown(QStringLiteral("album-name-field")));

  type(QStringLiteral("album-name-field"), QStringLiteral("  Trip "));
  screenshots(QStringLiteral("create-dialog"));
  // Fails one POST. The second submit further down reaches the normal route without clearFaults().
  nas_->server().setFault("POST", "/api/v1/albums",
                          fk::Fault{.status = 500, .body = R"({"error_code":"INTERNAL"})", .times = 1});
  tap(QStringLiteral("album-create-submit"));
  ASSERT_TRUE(until([&] { return notices().showing(); }));
  EXPECT_EQ(notices().message(), "Could not create album");
  EXPECT_TRUE(shown(QStringLiteral("album-name-field")));
  // The field keeps the text as typed, with its spaces; trimming applies to what is sent, so the
  // NAS ends up with "Trip".
  EXPECT_EQ(item(QStringLiteral("album-name-field"))->property("text").toString(), "  Trip ");

  tap(QStringLiteral("album-create-submit"));
  ASSERT_TRUE(until([&] { return !item(QStringLiteral("album-name-field")); }));
  ASSERT_EQ(fk::albumsOf(*nas_).size(), 1u);
  EXPECT_EQ(fk::albumsOf(*nas_)[0].name, "Trip");
  // The id is read back from the fake NAS, since the album got it there and the test cannot know
  // it beforehand.
  ASSERT_TRUE(
      until([&] { return shown(QStringLiteral("album-tile-") + QString::fromStdString(fk::albumsOf(*nas_)[0].id)); }));
}

// A single album goes through the owner's actions in turn, and each part builds on the one before:
// the delete title, for instance, expects the name given by the rename.
TEST_F(AlbumsPageTest, TheOwnerRenamesRemovesAndDeletes) {
  fk::putAlbum(*nas_, {"a1", ownerId_, "Holidays", {"m0", "m3"}});
  load();
  showDetail(album("a1", "Holidays"), true);
  ASSERT_TRUE(until([&] { return shown(QStringLiteral("album-item-m3")); }));
  for (const char* action : {"album-add-action", "album-share-action", "album-rename-action", "album-delete-action"})
    EXPECT_TRUE(shown(QString::fromLatin1(action))) << action;
  EXPECT_TRUE(shown(QStringLiteral("album-item-remove-m0")));
  // m3 is the video from SetUp() and carries the play badge; m0 is a photo and its badge stays
  // empty.
  EXPECT_EQ(item(QStringLiteral("album-item-m3"))->property("badge").toString(), "play_circle");
  EXPECT_EQ(item(QStringLiteral("album-item-m0"))->property("badge").toString(), "");
  screenshots(QStringLiteral("detail-owner"));

  tap(QStringLiteral("album-rename-action"));
  ASSERT_TRUE(shown(QStringLiteral("album-rename-field")));
  EXPECT_EQ(item(QStringLiteral("album-rename-field"))->property("text").toString(), "Holidays");
  screenshots(QStringLiteral("rename-dialog"));
  type(QStringLiteral("album-rename-field"), QStringLiteral(" Summer "));
  nas_->server().setFault("PUT", "/api/v1/albums/a1",
                          fk::Fault{.status = 500, .body = R"({"error_code":"INTERNAL"})", .times = 1});
  tap(QStringLiteral("album-rename-submit"));
  ASSERT_TRUE(until([&] { return notices().showing(); }));
  EXPECT_EQ(notices().message(), "Could not rename album");
  EXPECT_TRUE(shown(QStringLiteral("album-rename-field")));
  // Submitted again without typing: the field still holds " Summer " after the failure, and the
  // title then shows it trimmed.
  tap(QStringLiteral("album-rename-submit"));
  ASSERT_TRUE(until([&] { return !item(QStringLiteral("album-rename-field")); }));
  EXPECT_EQ(item(QStringLiteral("album-title"))->property("text").toString(), "Summer");

  tap(QStringLiteral("album-item-remove-m0"));
  // The grid is rebuilt by the reload: the next button is looked up in the new one.
  ASSERT_TRUE(until([&] { return !item(QStringLiteral("album-item-m0")); }));
  tap(QStringLiteral("album-item-remove-m3"));
  ASSERT_TRUE(until([&] { return shown(QStringLiteral("album-empty")); }));

  // Clears the rename failure's notice, so that the message awaited below is the one from the
  // delete.
  notices().clearAll();
  tap(QStringLiteral("album-delete-action"));
  ASSERT_TRUE(shown(QStringLiteral("album-delete-confirm")));
  EXPECT_EQ(harness_.findObject(QStringLiteral("modalTitle"))->property("text").toString(), "Delete \"Summer\"?");
  screenshots(QStringLiteral("delete-dialog"));
  nas_->server().setFault("DELETE", "/api/v1/albums/a1",
                          fk::Fault{.status = 500, .body = R"({"error_code":"INTERNAL"})", .times = 1});
  tap(QStringLiteral("album-delete-confirm"));
  ASSERT_TRUE(until([&] { return notices().message() == "Could not delete album"; }));
  // A failed delete must not leave the album screen. The dialog is opened again for the second
  // attempt, where the rename dialog had stayed open. The one pop expected afterwards belongs to
  // the delete that worked.
  EXPECT_EQ(pops(), 0);
  tap(QStringLiteral("album-delete-action"));
  tap(QStringLiteral("album-delete-confirm"));
  ASSERT_TRUE(until([&] { return pops() == 1; }));
  EXPECT_TRUE(fk::albumsOf(*nas_).empty());
}

// An indexed photo of an album shows its thumbnail (the NAS names its checksum).
TEST_F(AlbumsPageTest, AnIndexedItemShowsItsThumbnail) {
  fk::putMediaItem(*nas_, {.id = "m9", .name = "lake.jpg", .checksum = "lake-1"});
  fk::putAlbum(*nas_, {"a3", otherId_, "Lakes", {"m9"}});
  load();
  showDetail(album("a3", "Lakes"), false);
  ASSERT_TRUE(until([&] { return shown(QStringLiteral("album-item-m9")); }));
  // Asked of the NAS (this fake has no picture for it, so the tile then falls back).
  EXPECT_TRUE(until([&] { return requests("GET", fk::thumbnailPathOf("m9")) == 1; }));
}

// `owned` is false in the route, which is what takes the actions away. Waiting for the m1 tile
// first matters: before the items are loaded, the remove button would be missing for an owner as
// well.
TEST_F(AlbumsPageTest, AMemberSeesNoActionsButTheHeartsWork) {
  fk::putAlbum(*nas_, {"a2", otherId_, "Bea's", {"m1", "m2"}});
  load();
  showDetail(album("a2", "Bea's"), false);
  ASSERT_TRUE(until([&] { return shown(QStringLiteral("album-item-m1")); }));
  for (const char* action :
       {"album-add-action", "album-share-action", "album-rename-action", "album-delete-action", "album-item-remove-m1"})
    EXPECT_FALSE(shown(QString::fromLatin1(action))) << action;
  screenshots(QStringLiteral("detail-member"));
  settle();
  // Each tile has a heart of the same name, so it is searched inside m1's tile and clicked
  // directly; tap() looks names up from the whole page and could hit another tile's.
  QQuickItem* tile = item(QStringLiteral("album-item-m1"));
  QQuickItem* heart = test::findItem(tile, QStringLiteral("media-tile-favourite"));
  ASSERT_TRUE(heart);
  harness_.click(heart->mapToScene(QPointF(heart->width() / 2, heart->height() / 2)));
  ASSERT_TRUE(until([&] { return requests("PUT", "/api/v1/favourites/m1") == 1; }));
  ASSERT_TRUE(until([&] { return fk::mediaItem(*nas_, "m1")->favourite; }));

  tap(QStringLiteral("album-item-m2"));
  // One push in total also shows that the click on the heart did not open the item beneath it.
  ASSERT_EQ(pushed().size(), 1);
  EXPECT_EQ(pushed()[0].toMap().value("location").toString(), "/media/viewer/m2");
  // Every item of the album is the viewer's scope, from the tapped one.
  const auto& scope = graph_->open().viewerScope().scope();
  ASSERT_TRUE(scope);
  // The album's two items, m1 and m2, are both in the scope, and index 1 points at m2, the tapped
  // one.
  ASSERT_EQ(scope->files.size(), 2);
  EXPECT_EQ(scope->files[0].id, "m1");
  EXPECT_EQ(scope->index, 1);
  EXPECT_FALSE(scope->nasId);
}

// m5 is tapped before m2, so the expected request body ["m5","m2"] tells the order of picking from
// an order by id.
TEST_F(AlbumsPageTest, TheAddSheetAddsTheSelectionInOrder) {
  fk::putAlbum(*nas_, {"a1", ownerId_, "Holidays", {"m0"}});
  load();
  showDetail(album("a1", "Holidays"), true);
  ASSERT_TRUE(until([&] { return shown(QStringLiteral("album-item-m0")); }));
  tap(QStringLiteral("album-add-action"));
  ASSERT_TRUE(until([&] { return shown(QStringLiteral("album-add-candidate-m5")); }));
  // Items in the album already are candidates too.
  EXPECT_TRUE(shown(QStringLiteral("album-add-candidate-m0")));
  // With nothing picked there is nothing to add, so the button starts disabled and the picks
  // enable it.
  EXPECT_FALSE(item(QStringLiteral("album-add-confirm"))->isEnabled());
  tap(QStringLiteral("album-add-candidate-m5"));
  tap(QStringLiteral("album-add-candidate-m2"));
  EXPECT_TRUE(item(QStringLiteral("album-add-candidate-m5"))->property("selected").toBool());
  EXPECT_TRUE(item(QStringLiteral("album-add-confirm"))->isEnabled());
  screenshots(QStringLiteral("add-sheet"));
  tap(QStringLiteral("album-add-confirm"));
  ASSERT_TRUE(until([&] { return !item(QStringLiteral("album-add-confirm")); }));
  const auto posts = nas_->server().requests("POST", "/api/v1/albums/a1/items");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(posts[0].body)["file_ids"], nlohmann::json::array({"m5", "m2"}));
  ASSERT_TRUE(until([&] { return shown(QStringLiteral("album-item-m2")); }));
}

// Picking photos in the add sheet only picks them, and "Add" only adds: the album
// tiles behind the sheet open no viewer.
TEST_F(AlbumsPageTest, PickingInTheAddSheetOpensNothingBehindIt) {
  // The album gets thirty items, m0 to m29, so that its grid fills the area under the sheet.
  // SetUp() already made the first eight, hence files are put from i = 8 on.
  std::vector<std::string> ids;
  for (int i = 0; i < 30; ++i) {
    ids.push_back("m" + std::to_string(i));
    if (i >= 8) fk::putMediaItem(*nas_, {.id = ids.back(), .name = ids.back() + ".jpg", .mimeType = "image/jpeg"});
  }
  fk::putAlbum(*nas_, {"a1", ownerId_, "Holidays", ids});
  load();
  showDetail(album("a1", "Holidays"), true);
  ASSERT_TRUE(until([&] { return shown(QStringLiteral("album-item-m7")); }));
  tap(QStringLiteral("album-add-action"));
  ASSERT_TRUE(until([&] { return shown(QStringLiteral("album-add-candidate-m5")); }));
  QObject* modal = harness_.findObject(QStringLiteral("appModal"));
  ASSERT_TRUE(until([&] { return modal->property("opacity").toReal() >= 1.0; }));
  // Guards the test's own premise. It counts pairs in which a candidate's centre falls inside an
  // album tile's scene rectangle; were there none, an empty push list would prove nothing about
  // clicks passing through the sheet.
  int overTiles = 0;
  for (int i = 0; i < 8; ++i) {
    const QString pickName = QStringLiteral("album-add-candidate-m%1").arg(i);
    QQuickItem* pick = item(pickName);
    ASSERT_TRUE(pick) << i;
    const QPointF at = pick->mapToScene(QPointF(pick->width() / 2, pick->height() / 2));
    for (int j = 0; j < 8; ++j) {
      // A tile the grid has not built is null and is skipped. Positions are compared before tap(),
      // which runs frames that may rebuild the items.
      QQuickItem* tile = item(QStringLiteral("album-item-m%1").arg(j));
      if (tile && tile->mapRectToScene(QRectF(0, 0, tile->width(), tile->height())).contains(at)) ++overTiles;
    }
    tap(pickName);
  }
  EXPECT_GT(overTiles, 0) << "a pick should lie over an album tile";
  EXPECT_TRUE(pushed().isEmpty());
  // All eight picks being selected shows that the clicks did land on the sheet, so the empty push
  // list is not due to missed clicks.
  for (int i = 0; i < 8; ++i)
    EXPECT_TRUE(item(QStringLiteral("album-add-candidate-m%1").arg(i))->property("selected").toBool()) << i;
  tap(QStringLiteral("album-add-confirm"));
  ASSERT_TRUE(until([&] { return !item(QStringLiteral("album-add-confirm")); }));
  EXPECT_TRUE(pushed().isEmpty());
}

// Both grids space their tiles 10 apart on the desktop layout and 8 on narrower ones.
TEST_F(AlbumsPageTest, TheGridsSpaceTilesByTheLayout) {
  fk::putAlbum(*nas_, {"a1", ownerId_, "Holidays", {"m0", "m1"}});
  load();
  showDetail(album("a1", "Holidays"), true);
  // Pairs of window width and expected gap: 1280 gives 10, 800 gives 8. The same page is kept for
  // both, so the grids must also follow a resize.
  for (const auto& [width, gap] : {std::pair{1280, 10.0}, std::pair{800, 8.0}}) {
    harness_.window()->resize(width, 800);
    // The root item is sized along with the window, so the page has the new width without
    // depending on the window to pass it on.
    root_->setSize(QSizeF(width, 800));
    ASSERT_TRUE(until([&] { return shown(QStringLiteral("album-item-m1")); })) << width;
    // A grid cell holds a tile and its gap, so the gap is the difference: a cell of 160 with a
    // tile of 150 gives 10. If either item is missing the result is -1, which equals neither
    // expected gap.
    const auto spacing = [&](const char* gridName, const QString& tileName) {
      settle();
      QQuickItem* grid = item(QString::fromLatin1(gridName));
      QQuickItem* tile = item(tileName);
      return grid && tile ? grid->property("cellWidth").toReal() - tile->width() : -1.0;
    };
    EXPECT_DOUBLE_EQ(spacing("album-grid", QStringLiteral("album-item-m1")), gap) << width;
    tap(QStringLiteral("album-add-action"));
    ASSERT_TRUE(until([&] { return shown(QStringLiteral("album-add-candidate-m5")); })) << width;
    EXPECT_DOUBLE_EQ(spacing("album-add-candidates-grid", QStringLiteral("album-add-candidate-m5")), gap) << width;
    // Closed without a pick, so the album stays as it was; the next width waits for it to be gone
    // and opens a sheet laid out anew.
    QMetaObject::invokeMethod(harness_.findObject(QStringLiteral("appModal")), "close");
    ASSERT_TRUE(until([&] { return !harness_.findObject(QStringLiteral("appModal")); }));
  }
}

// Bea is the one other user of the NAS, so her row is expected and the owner's own must not be
// built at all. The share and undo buttons swap their enabled state once the share is done.
TEST_F(AlbumsPageTest, TheShareSheetLeavesOutTheUserAndShares) {
  fk::putAlbum(*nas_, {"a1", ownerId_, "Holidays"});
  load();
  showDetail(album("a1", "Holidays"), true);
  tap(QStringLiteral("album-share-action"));
  const QString bea = QString::fromStdString(otherId_);
  ASSERT_TRUE(until([&] { return shown(QStringLiteral("album-share-member-") + bea); }));
  EXPECT_FALSE(item(QStringLiteral("album-share-member-") + QString::fromStdString(ownerId_)));
  EXPECT_EQ(harness_.findObject(QStringLiteral("modalTitle"))->property("text").toString(), "Share \"Holidays\"");
  EXPECT_FALSE(item(QStringLiteral("album-share-undo-") + bea)->isEnabled());
  tap(QStringLiteral("album-share-do-") + bea);
  ASSERT_TRUE(until([&] { return shown(QStringLiteral("album-share-status-") + bea); }));
  EXPECT_EQ(notices().message(), "Shared with Bea Member");
  EXPECT_FALSE(item(QStringLiteral("album-share-do-") + bea)->isEnabled());
  EXPECT_TRUE(item(QStringLiteral("album-share-undo-") + bea)->isEnabled());
  screenshots(QStringLiteral("share-sheet"));
}

}  // namespace
}  // namespace lk

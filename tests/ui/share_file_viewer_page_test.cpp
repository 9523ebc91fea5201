// The shared file viewer on the landing page and the "Save to my Larkspen" sheet,
// through LarkspenApp and the router's view, offscreen against fake NAS (the link's
// own and the user's), on virtual time, with screenshots.

#include <gtest/gtest.h>

#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "app/app_graph.h"
#include "app/router/router.h"
#include "core/channels/method_channel.h"
#include "fakes/album_import_routes.h"
#include "fakes/data_plane_routes.h"
#include "fakes/fake_http_server.h"
#include "fakes/fake_nas.h"
#include "fakes/fake_player_platform.h"
#include "fakes/file_api_routes.h"
#include "fakes/public_share_routes.h"
#include "fakes/share_viewer_routes.h"
#include "fakes/sharing_routes.h"
#include "features/sharing/landing/share_landing_controller.h"
#include "features/sharing/landing/share_landing_extra.h"
#include "features/sharing/landing/share_landing_test_links.h"
#include "module/app_entry.h"
#include "module/page_test_fixture.h"
#include "support/test_support.h"
#include "support/virtual_timer_source.h"
#include "ui/kit_test_support.h"

namespace lk {
namespace {

namespace fk = fakes;

// Opens shared-file links in the router's view and checks which viewer parts show and which
// requests the fake NAS recorded. The fixture builds the app graph on virtual timers and a
// temporary directory, with a player factory that remembers its engines. A viewer test loads the
// view, adds a share to other_ and pushes its token with that NAS's origin in the route extra. The
// derived fixture adds home_, the signed-in user's NAS, so the landing page talks to one server
// and the import sheet to the other. Input is followed by settle(), and results that come over
// HTTP are awaited with waitFor().
class ShareFileViewerPageTest : public test::PageTest {
protected:
  static void SetUpTestSuite() { test::keepLarkspenModule(); }

  ShareFileViewerPageTest() {
    fk::installPublicShareRoutes(other_);
    // The virtual clock starts at the fake NAS's own time, so times handed out by the NAS and the
    // client's idea of now agree from the start.
    timers_->setWallClock(QDateTime::fromSecsSinceEpoch(other_.now(), Qt::UTC));
    AppGraph::Overrides overrides = test::pageOverrides(timers_, &messenger_, dir_.path());
    // The player takes ownership of the engine and engines_ keeps only a raw pointer, so an entry
    // may be read only while its player lives. The media test therefore looks at engines_.back()
    // before it leaves the page.
    overrides.playerPlatformFactory = [this] {
      auto made = std::make_unique<test::FakePlayerPlatform>();
      engines_.push_back(made.get());
      return made;
    };
    graph_ = test::providePageGraph(harness_.engine(), std::move(overrides));
    origin_ = QString::fromStdString(other_.baseUrl());
  }
  // Runs before the members are destroyed, so events still queued find other_, timers_ and
  // messenger_ alive.
  ~ShareFileViewerPageTest() override { test::drainEvents(); }

  // Uses EXPECT because gtest's ASSERT macros need a void function. The result can be null, so
  // callers assert on it before they go on.
  QQuickItem* load() {
    auto* view = qobject_cast<QQuickItem*>(harness_.loadKit(test::kRouterView, 1280, 800));
    EXPECT_TRUE(view) << harness_.lastError().toStdString();
    settle();
    return view;
  }
  // Adds a link with the "view" permission and no expiry. The viewable kind goes into the share as
  // given, even one the viewer does not know, and the returned token is what openAtOther needs.
  QString addFile(const char* name, const char* viewable, std::string content) {
    fk::FakePublicShare share = test::fileShare(name, viewable, "view");
    share.expiresAt.reset();
    share.file.content = std::move(content);
    return QString::fromStdString(fk::addPublicShare(other_, share));
  }
  void openAtOther(const QString& token) {
    graph_->router().push(QStringLiteral("/s/") + token, ShareLandingExtra{origin_}.toVariant());
    settle();
  }
  bool waitShown(const char* name) {
    return waitFor([&] { return shown(name); });
  }
  // Whether the kit's real-time transitions are over: every card's box shows its own
  // colour (boxes fade into a colour that changed just after a theme switch), and every
  // field's floating label has reached its place (on its way it covers the typed text).
  bool transitionsOver() const {
    // Walks the whole item tree of the window. A box without children counts as settled, and the
    // label test is exact: a floated label at y = -7.5 is still moving, one at -8 has arrived.
    const QList<QQuickItem*> items = harness_.window()->contentItem()->findChildren<QQuickItem*>();
    for (QQuickItem* it : items) {
      if (it->objectName() == QLatin1String("cardBox")) {
        const QList<QQuickItem*> parts = it->childItems();
        if (!parts.isEmpty() && parts.last()->property("color") != it->property("color")) return false;
      }
      // Items without this property give an invalid QVariant and are skipped, so only fields with
      // a floating label are held to the position.
      const QVariant floated = it->property("floated");
      if (floated.isValid() && floated.toBool() && it->y() != -8) return false;
    }
    return true;
  }
  // The same lambda runs once before the first picture and is handed to pageShots, because a theme
  // or size change starts the transitions again.
  void shots(QQuickItem* root, const QString& name) {
    const auto settled = [this] {
      settle();
      EXPECT_TRUE(waitFor([this] { return transitionsOver(); }, 2000));
    };
    settled();
    test::pageShots(harness_, root, QStringLiteral("share-viewer-") + name, settled, {QSize(1280, 800)});
  }

  QTemporaryDir dir_;
  ChannelMessenger messenger_;
  std::shared_ptr<test::VirtualTimerSource> timers_ = std::make_shared<test::VirtualTimerSource>();
  fk::FakeNas other_{test::onAddress("127.0.73.2")};
  AppGraph* graph_ = nullptr;
  QString origin_;
  // In order of creation, not owned. The size before and after opening a link tells how many
  // players that link made.
  std::vector<test::FakePlayerPlatform*> engines_;
};

TEST_F(ShareFileViewerPageTest, AViewOnlyTextLinkShowsItsText) {
  QQuickItem* root = load();
  ASSERT_TRUE(root);
  const QString token = addFile("Notes.txt", "text", "Line one\nLine <b>two</b> stays plain\n");
  openAtOther(token);
  ASSERT_TRUE(waitShown("share-viewer-text-body"));
  QQuickItem* text = item("share-viewer-text-body");
  EXPECT_EQ(text->property("text").toString(), QStringLiteral("Line one\nLine <b>two</b> stays plain\n"));
  // Kept in a local, so the iterator found below points into a list that stays put.
  const auto requests = other_.server().requests();
  const auto content = std::find_if(requests.begin(), requests.end(), [&](const fk::HttpRequest& r) {
    return r.path == "/api/v1/shares/" + token.toStdString() + "/content";
  });
  ASSERT_NE(content, requests.end());
  // Both ends of a byte range are included: 0 to 1048575 is 1048576 bytes, so the viewer asks for
  // at most the first 1 MiB of a text.
  EXPECT_EQ(content->header("Range"), "bytes=0-1048575");
  shots(root, QStringLiteral("text"));
}

TEST_F(ShareFileViewerPageTest, APdfWithoutTheRendererShowsTheErrorAndTryAgainLoadsAgain) {
  QQuickItem* root = load();
  ASSERT_TRUE(root);
  const QString token = addFile("Plan.pdf", "pdf", "%PDF-1.4 plan");
  openAtOther(token);
  ASSERT_TRUE(waitShown("share-viewer-error"));
  const std::string path = "/api/v1/shares/" + token.toStdString() + "/content";
  EXPECT_EQ(other_.server().requestCount("GET", path), 1);
  shots(root, QStringLiteral("pdf-error"));
  tap("viewerErrorRetry");
  // The second request is awaited first. The error of the first load could otherwise still be on
  // show and satisfy the last check without any new load.
  ASSERT_TRUE(waitFor([&] { return other_.server().requestCount("GET", path) == 2; }));
  EXPECT_TRUE(waitShown("share-viewer-error"));
}

TEST_F(ShareFileViewerPageTest, VideoAndAudioPlayInAPlayerOfTheirOwnWithoutHeaders) {
  QQuickItem* root = load();
  ASSERT_TRUE(root);
  struct Case {
    const char* name;
    const char* kind;
    bool picture;
  } cases[] = {{"Clip.mp4", "video", true}, {"Song.mp3", "audio", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    // Counting from here makes the check hold for each round: the video takes the list from 0 to 1
    // engines, the audio from 1 to 2.
    const size_t before = engines_.size();
    const QString token = addFile(c.name, c.kind, "media");
    openAtOther(token);
    ASSERT_TRUE(waitShown("share-viewer-controls"));
    EXPECT_EQ(shown("share-viewer-video"), c.picture);
    ASSERT_EQ(engines_.size(), before + 1);
    test::FakePlayerPlatform* engine = engines_.back();
    ASSERT_TRUE(waitFor([&] { return !engine->calls.isEmpty(); }));
    // The player gets the link's address at its own origin as the first call, with no query, and
    // the next check shows that no headers were passed along.
    EXPECT_EQ(engine->calls.first(), QStringLiteral("open ") + origin_ + QStringLiteral("/api/v1/shares/") + token +
                                         QStringLiteral("/content"));
    EXPECT_FALSE(engine->lastHeaders.has_value());
    // Leaves the page before the next case, so that the controls of the video cannot answer the
    // wait for those of the audio.
    graph_->router().pop();
    settle();
  }
}

TEST_F(ShareFileViewerPageTest, AnUnknownKindShowsAnEmptyBox) {
  QQuickItem* root = load();
  ASSERT_TRUE(root);
  const QString token = addFile("Blob.xyz", "xyz", "x");
  openAtOther(token);
  ASSERT_TRUE(waitShown("share-file-viewer"));
  for (const char* part : {"share-viewer-text", "share-viewer-error", "share-viewer-loading", "share-viewer-image",
                           "share-viewer-media", "share-viewer-pages"})
    EXPECT_FALSE(shown(part)) << part;
  // No request for the content either: the viewer does not fetch a file whose kind it has no part
  // for.
  EXPECT_EQ(other_.server().requestCount("GET", "/api/v1/shares/" + token.toStdString() + "/content"), 0);
}

// The sheet of "Save to my Larkspen" over the landing page, against the user's NAS
// (album imports, drives, folders with write rights).
class AlbumImportSheetPageTest : public ShareFileViewerPageTest {
protected:
  // The base constructor has already set other_, graph_ and origin_, which the link built here
  // needs. The drives and folders are in place before the graph is signed in to home_ and any view
  // loads.
  AlbumImportSheetPageTest() {
    fk::installDataPlaneRoutes(home_);
    fk::installFileApiRoutes(home_);
    fk::installAlbumImportRoutes(home_);
    home_.withState([](fk::NasState& s) { s.drives = {driveOf("d1", "Main", true), driveOf("d3", "Travel", false)}; });
    // The roots get the ids "root-d1" and "root-d3". The folders below name "root-d1" as their
    // parent, so the two spellings must stay in step.
    for (const char* d : {"d1", "d3"}) fk::addDriveRoot(home_, d, std::string("root-") + d);
    folder("photos", "Photos", "root-d1", "d1", true);
    folder("locked", "Locked", "root-d1", "d1", false);
    folder("year", "2026", "photos", "d1", true);
    test::signInOwner(*graph_, home_, *timers_);
    test::activateOnLan(*graph_, home_, *timers_);
    test::markSignedIn(*graph_);
    fk::FakePublicShare album;
    album.ownerId = "owner";
    album.fileId = "album-root";
    album.fileName = "Summer";
    album.permission = "download";
    album.isDir = true;
    token_ = QString::fromStdString(fk::addPublicShare(other_, album));
    // One string serves twice: as the key under which source() registers the album and as the link
    // the sheet is opened with. If they differed, the sheet would get the error for an unknown
    // link.
    link_ = origin_ + QStringLiteral("/s/") + token_;
  }
  static fk::NasDrive driveOf(const char* id, const char* label, bool available) {
    fk::NasDrive d;
    d.id = id;
    d.name = label;
    d.label = label;
    d.mountPath = std::string("/mnt/") + id;
    d.totalBytes = 1000;
    d.isAvailable = available;
    return d;
  }
  // Only a folder without write rights gets explicit capabilities; a writable one keeps the
  // defaults of FakeEntry.
  void folder(const std::string& id, const std::string& name, const std::string& parent, const std::string& driveId,
              bool writable) {
    fk::FakeEntry entry;
    entry.id = id;
    entry.name = name;
    entry.parentId = parent;
    entry.isDir = true;
    entry.driveId = driveId;
    if (!writable) entry.capabilities = {{"can_read", true}, {"can_write", false}};
    fk::putEntry(home_, entry);
  }
  // Makes link_ known to home_ as an album to import. It must run before openSheet(), since the
  // preview is asked for as the sheet opens. The lock guards state that the fake's routes use too.
  void source(const std::string& password, bool canDownload) {
    auto& st = fk::albumImportState(home_);
    std::lock_guard lock(st.mutex);
    st.sources[link_.toStdString()] = fk::FakeAlbumSource{"Summer", "127.0.73.2", password, canDownload, 4};
  }
  QObject* modalBody() const { return harness_.findObject(QStringLiteral("album-import-sheet")); }
  // Opens the sheet as the album view's "Save to my Larkspen" does.
  void openSheet() {
    openAtOther(token_);
    ASSERT_TRUE(waitShown("share-album-host"));
    QQuickItem* page = item("share-landing-screen");
    ASSERT_TRUE(page);
    // A QML function takes its arguments as QVariant, hence the wrapping of the link.
    QMetaObject::invokeMethod(page, "openAlbumImportSheet", Q_ARG(QVariant, QVariant(link_)));
    settle();
    // The modal fades in. Waiting for full opacity keeps taps and pictures from hitting a
    // half-open sheet.
    ASSERT_TRUE(waitFor([&] {
      QObject* modal = harness_.findObject(QStringLiteral("appModal"));
      return modal && modal->property("opacity").toDouble() == 1.0;
    }));
  }
  // A missing object and one that is not an item both count as not shown, because qobject_cast
  // yields null for them. isVisible() also covers hidden parents.
  bool sheetShows(const char* name) const {
    QObject* found = harness_.findObject(QString::fromLatin1(name));
    auto* it = qobject_cast<QQuickItem*>(found);
    return it && it->isVisible();
  }
  bool waitSheet(const char* name) {
    return waitFor([&] { return sheetShows(name); });
  }
  void tapSheet(const char* name) {
    auto* target = qobject_cast<QQuickItem*>(harness_.findObject(QString::fromLatin1(name)));
    ASSERT_TRUE(target) << name;
    harness_.click(harness_.at(target, target->width() / 2, target->height() / 2));
    settle();
  }
  // Gives an empty string for a missing object, so an expected non-empty text proves the presence
  // of the item too.
  QString textOf(const char* name) const {
    QObject* found = harness_.findObject(QString::fromLatin1(name));
    return found ? found->property("text").toString() : QString();
  }

  fk::FakeNas home_{test::onAddress("127.0.73.1")};
  QString token_;
  QString link_;
};

TEST_F(AlbumImportSheetPageTest, AnUnknownLinkShowsOnlyTheError) {
  QQuickItem* root = load();
  ASSERT_TRUE(root);
  // No source() call comes before this, so home_ has no album under the link.
  openSheet();
  ASSERT_TRUE(waitSheet("album-sheet-error"));
  EXPECT_FALSE(sheetShows("album-sheet-form"));
  shots(root, QStringLiteral("sheet-error"));
}

TEST_F(AlbumImportSheetPageTest, TheSheetShowsASpinnerWhileThePreviewLoads) {
  QQuickItem* root = load();
  ASSERT_TRUE(root);
  source("", true);
  const std::string preview = "/api/v1/album-imports/preview";
  // Set before the sheet opens, so the first preview request is the one held. With times at 1, a
  // later one would be answered normally.
  home_.server().setFault("POST", preview, fk::Fault{.hold = true, .times = 1});
  openSheet();
  ASSERT_TRUE(waitFor([&] { return home_.server().heldCount("POST", preview) == 1; }));
  ASSERT_TRUE(waitSheet("album-sheet-loading"));
  EXPECT_FALSE(sheetShows("album-sheet-form"));
  EXPECT_FALSE(sheetShows("album-sheet-error"));
  shots(root, QStringLiteral("sheet-loading"));
  home_.server().release("POST", preview);
  ASSERT_TRUE(waitSheet("album-sheet-form"));
  EXPECT_EQ(textOf("album-sheet-name"), QStringLiteral("Summer"));
}

TEST_F(AlbumImportSheetPageTest, APasswordAlbumIsSavedIntoAChosenFolder) {
  QQuickItem* root = load();
  ASSERT_TRUE(root);
  source("pw", true);
  openSheet();
  ASSERT_TRUE(waitSheet("album-sheet-form"));
  EXPECT_EQ(textOf("album-sheet-name"), QStringLiteral("Password-protected album"));
  EXPECT_EQ(textOf("album-sheet-host"), QStringLiteral("From 127.0.73.2"));
  ASSERT_TRUE(waitSheet("album-destination-drive-d1"));
  shots(root, QStringLiteral("sheet-password"));
  // "Not connected" cannot be chosen.
  tapSheet("album-destination-drive-d3");
  // The list of drives is still there, so the tap on the unavailable drive did not step into it.
  EXPECT_TRUE(sheetShows("album-destination-drive-d1"));
  tapSheet("album-destination-drive-d1");
  ASSERT_TRUE(waitSheet("album-destination-folder-photos"));
  // "locked" lies beside "photos" but has can_write false, so it is left out. The drive's top
  // level offers no button to choose it; that appears once a folder is open.
  EXPECT_FALSE(sheetShows("album-destination-folder-locked"));
  EXPECT_FALSE(sheetShows("album-destination-use"));
  shots(root, QStringLiteral("sheet-folders"));
  tapSheet("album-destination-folder-photos");
  ASSERT_TRUE(waitSheet("album-destination-use"));
  tapSheet("album-destination-use");
  ASSERT_TRUE(waitSheet("album-destination-chosen"));
  EXPECT_EQ(textOf("album-destination-path"), QStringLiteral("Main / Photos"));
  QObject* field = harness_.findObject(QStringLiteral("album-sheet-password"));
  ASSERT_TRUE(field);
  auto* editor = field->property("field").value<QQuickItem*>();
  ASSERT_TRUE(editor);
  // Key events go to the item that has the focus, so the inner editor needs it before the typing
  // starts.
  editor->forceActiveFocus();
  for (const char c : std::string("pw")) QTest::keyClick(harness_.window(), c);
  settle();
  // Typed into the field, shown as dots.
  EXPECT_EQ(editor->property("text").toString(), QStringLiteral("pw"));
  EXPECT_EQ(editor->property("echoMode").toInt(), 2);  // TextInput.Password
  shots(root, QStringLiteral("sheet-chosen"));
  tapSheet("album-sheet-save");
  // The sheet going away is the sign that the save went through; only then is the job list read.
  ASSERT_TRUE(waitFor([&] { return !modalBody(); }));
  auto& st = fk::albumImportState(home_);
  std::lock_guard lock(st.mutex);
  ASSERT_EQ(st.jobs.size(), 1u);
  // The job names the folder by its id, while the sheet shows the path "Main / Photos".
  EXPECT_EQ(st.jobs[0]["target_folder_id"], "photos");
}

}  // namespace
}  // namespace lk

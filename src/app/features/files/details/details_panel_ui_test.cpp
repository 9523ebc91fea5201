/*
 * Renders the details panel in a test page and checks which parts show for which entry. One test
 * runs a table of entries against a fake NAS, in the light theme and for some also in the dark
 * one, and compares the visible items and the picture requests. The other feeds the preview
 * unusual ids and looks at the request path it builds. Both set the page's root properties from
 * C++, and the panel follows them through bindings.
 */
#include <gtest/gtest.h>

#include <QQuickItem>
#include <QtQml/qqmlextensionplugin.h>

#include <memory>
#include <optional>
#include <string>

#include "fakes/acl_routes.h"
#include "fakes/fake_nas.h"
#include "fakes/file_api_routes.h"
#include "features/files/details/details_controller.h"
#include "features/files/files_repository.h"
#include "features/files/permissions/acl_editor_controller.h"
#include "features/files/upload/uploader.h"
#include "support/hostile_ids.h"
#include "support/nas_test_client.h"
#include "support/test_support.h"
#include "ui/kit2_test_support.h"

// The import macros define symbols for static plugins and must stand outside any namespace.
Q_IMPORT_QML_PLUGIN(lk_file_details_qmlPlugin)
Q_IMPORT_QML_PLUGIN(lk_file_permissions_qmlPlugin)

namespace lk {
namespace {

namespace fk = fakes;

// The root properties are the test's way in; the panel binds to them. At the 352 by 720 used
// below, the panel is 320 wide with 16 to spare on each side.
const QByteArray kPage = R"(
import Larkspen.Files.Details
Item {
    id: root
    property var entry
    property var controller: null
    property var aclController: null
    property bool allowsSharing: true
    property string role
    Rectangle { anchors.fill: parent; color: Theme.tokens.canvas }
    DetailsPanel {
        objectName: "panel"
        x: 16
        y: 16
        width: 320
        height: root.height - 32
        entry: root.entry
        controller: root.controller
        aclController: root.aclController
        folderAllowsSharing: root.allowsSharing
        role: root.role
    }
}
)";

// One row of the table: the entry and its surroundings first, then what the panel should show. The
// defaults describe a plain file that a member may share, so a row names just what differs.
struct Shown {
  const char* name;
  std::string mime;
  bool folder = false;
  bool thumb = false;
  bool allowsSharing = true;
  const char* role = "member";
  // Expected:
  bool image = false;
  // The exact number in the light pass, and the upper limit in the dark one.
  size_t contentRequests = 0;
  size_t thumbnailRequests = 0;
  bool share = true;
  // Null means no picture is saved, and also that the dark pass is skipped.
  const char* screenshot = nullptr;
};

TEST(DetailsPanelUi, PreviewActionsAndSectionsFollowTheEntry) {
  // The two clips differ in the thumbnail alone: without one a video shows its icon, with one it
  // shows an image after a single thumbnail request and no content request.
  const std::vector<Shown> cases = {
      {.name = "Beach.png", .mime = "image/png", .image = true, .contentRequests = 1, .screenshot = "details_image"},
      {.name = "Report.pdf", .mime = "application/pdf", .screenshot = "details_pdf"},
      {.name = "Clip.mp4", .mime = "video/mp4"},
      {.name = "Clip2.mp4", .mime = "video/mp4", .thumb = true, .image = true, .thumbnailRequests = 1},
      {.name = "Projects", .folder = true, .screenshot = "details_folder"},
      {.name = "Guest.txt", .mime = "text/plain", .role = "Guest", .share = false},
      {.name = "NoShare.txt", .mime = "text/plain", .allowsSharing = false, .share = false},
  };
  for (const Shown& c : cases) {
    for (int mode : {1, 2}) {
      if (mode == 2 && !c.screenshot) continue;
      SCOPED_TRACE(std::string(c.name) + (mode == 1 ? " light" : " dark"));
      // The picture cache is process-wide: the second theme's panel may find the
      // picture there (or fetch it again when the first one was still being stored),
      // so only the first pass counts requests exactly.
      const size_t contentRequests = mode == 1 ? c.contentRequests : 0;
      const size_t thumbnailRequests = mode == 1 ? c.thumbnailRequests : 0;
      // Server, client and page are built anew for each pass, so the recorded requests start at
      // zero.
      test::VirtualTimerSource timers;
      fk::FakeNas nas;
      fk::installFileApiRoutes(nas);
      fk::installAclRoutes(nas);
      const auto me = nas.addUser("me@example.test", "Me", "owner");
      const auto member = nas.addUser("mia@example.test", "Mia Member", "member");
      // Gives the folder's permissions an entry to load.
      fk::putAclEntry(nas, "e1", {member.id, "Mia Member", "allow", "inherit", "inherit"});
      auto client = test::nasTestClient(nas.baseUrl(), nas.signIn(me.id).accessToken, timers);
      fk::FakeEntry stored{.id = "e1",
                           .name = c.name,
                           .parentId = fk::kDefaultRootId,
                           .isDir = c.folder,
                           .sizeBytes = 1258291,
                           .mimeType = c.mime,
                           .updatedAt = "2024-03-05T23:30:00Z"};
      // Each file gets the same picture bytes, even the PDF and the text files, so a preview
      // cannot come from looking at the content. A folder has none.
      fk::putEntry(nas, stored,
                   c.folder ? std::nullopt : std::optional<std::string>(test::pictureBytes(640, 360).toStdString()));
      {
        // The harness lives in this inner block, so the page is gone before the client is closed.
        test::KitHarness h(mode);
        // The page fetches its pictures through the active client, which has to be set before the
        // page loads.
        test::kitOf(h).setActiveClient(client);
        Uploader uploader([&] { return client; }, nullptr, [] { return false; },
                          []() -> QCoro::Task<void> { co_return; }, timers);
        auto repo = std::make_shared<FilesRepository>(
            [&] { return client; }, [&](const std::optional<QString>&) -> Uploader& { return uploader; }, timers);
        FileEntry entry = test::runTaskVirtual(repo->get(QStringLiteral("e1")), timers);
        // Set on the local copy of the entry; it is what makes Clip2.mp4 eligible for a thumbnail
        // request.
        if (c.thumb) entry.checksum = QStringLiteral("abc123");
        DetailsController details(entry, {.repository = repo});
        std::unique_ptr<AclEditorController> acl;
        // For a file this stays null, and the page receives a null controller.
        if (c.folder)
          acl = std::make_unique<AclEditorController>(
              entry.id, AclEditorController::Deps{std::make_shared<SharingRepository>([&] { return client; })});
        QObject* root = h.loadKit(kPage, 352, 720);
        root->setProperty("entry", QVariant::fromValue(entry));
        root->setProperty("controller", QVariant::fromValue<QObject*>(&details));
        root->setProperty("aclController", QVariant::fromValue<QObject*>(acl.get()));
        root->setProperty("allowsSharing", c.allowsSharing);
        root->setProperty("role", QString::fromLatin1(c.role));
        // Waits until the versions, the permissions and the expected requests are in. In the dark
        // pass both request limits are 0, so a picture served from the cache does not hold it up.
        ASSERT_TRUE(test::waitUntil([&] {
          return !details.versionsLoading() && (!acl || acl->status() != QLatin1String("loading")) &&
                 nas.server().requests("GET", fk::kContentRoute).size() >= contentRequests &&
                 nas.server().requests("GET", fk::kThumbnailRoute).size() >= thumbnailRequests;
        }));
        // Waiting stops at the expected number; this lets a surplus request arrive before the
        // exact comparison.
        test::drainEvents();
        h.frame();
        auto item = [&](const char* name) { return test::itemNamed(h, QString::fromLatin1(name)); };
        EXPECT_EQ(item("details-image")->isVisible(), c.image);
        // The icon stands in for the picture, so exactly one of the two is visible.
        EXPECT_EQ(item("details-icon")->isVisible(), !c.image);
        if (mode == 1) {
          EXPECT_EQ(nas.server().requests("GET", fk::kContentRoute).size(), contentRequests);
          EXPECT_EQ(nas.server().requests("GET", fk::kThumbnailRoute).size(), thumbnailRequests);
        } else {
          // The cache may have saved the request, but a second one would still be wrong.
          EXPECT_LE(nas.server().requests("GET", fk::kContentRoute).size(), c.contentRequests);
          EXPECT_LE(nas.server().requests("GET", fk::kThumbnailRoute).size(), c.thumbnailRequests);
        }
        EXPECT_EQ(item("details-share")->isVisible(), c.share);
        // Download is for files and permissions are for folders, so the two swap places with the
        // entry's kind.
        EXPECT_EQ(item("details-download")->isVisible(), !c.folder);
        EXPECT_EQ(item("details-permissions")->isVisible(), c.folder);
        if (!c.folder) {
          // The stored file has a first version, whose row carries a restore button named after
          // its number.
          EXPECT_NE(item("restore-v1"), nullptr);
        }
        if (c.screenshot) {
          EXPECT_FALSE(
              h.saveScreenshot(QString::fromLatin1(c.screenshot) + (mode == 1 ? "_light" : "_dark")).isEmpty());
        }
      }
      client->close();
    }
  }
}

// An id from the NAS that is a path step gives the preview no path at all; any other
// stays inside its own segment.
TEST(DetailsPanelUi, ThePreviewKeepsHostileIdsInTheirSegment) {
  test::VirtualTimerSource timers;
  // With a null client nothing can be fetched; this test reads the path and needs no answer.
  std::shared_ptr<HttpClient> none;
  Uploader uploader([&] { return none; }, nullptr, [] { return false; }, []() -> QCoro::Task<void> { co_return; },
                    timers);
  auto repo = std::make_shared<FilesRepository>(
      [&] { return none; }, [&](const std::optional<QString>&) -> Uploader& { return uploader; }, timers);
  // Outlive the page, which reads them to its end.
  std::vector<std::unique_ptr<DetailsController>> controllers;
  test::KitHarness h(1);
  // The page is loaded once and takes one entry after another, so a path left over from the
  // previous id would be caught as well.
  QObject* root = h.loadKit(kPage, 352, 720);
  ASSERT_TRUE(root) << h.lastError().toStdString();
  for (const test::HostileId& c : test::kHostileIds) {
    SCOPED_TRACE(c.id);
    // An empty segment in the table marks an id that must give no path; for the others it is the
    // encoded form expected between "files/" and "/content".
    const QString path = *c.segment ? "/api/v1/files/" + QString::fromUtf8(c.segment) + "/content" : QString();
    FileEntry entry;
    entry.id = QString::fromUtf8(c.id);
    entry.name = QStringLiteral("Beach.png");
    entry.mimeType = QStringLiteral("image/png");
    // The vector holds pointers, so its growth does not move the controllers the page has already
    // been given.
    controllers.push_back(std::make_unique<DetailsController>(entry, DetailsController::Deps{.repository = repo}));
    root->setProperty("controller", QVariant::fromValue<QObject*>(controllers.back().get()));
    root->setProperty("entry", QVariant::fromValue(entry));
    // Lets the page process the new properties before its image is read.
    h.frame();
    QQuickItem* image = test::itemNamed(h, QStringLiteral("details-image"));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->property("path").toString(), path);
  }
  // Work still queued runs here, while the controllers and the page exist.
  test::drainEvents();
}

}  // namespace
}  // namespace lk

/*
 * Drives the folder list and its flag through real controllers against a fake NAS, with timers
 * under the test's control. The fixture seeds two folders with visible and hidden items, so the
 * flag decides which folders a class gets. row() builds a flag with its list and loads it once; a
 * test then flips the flag on a controller, waits with settle() and checks names, request counts
 * or errors.
 */
#include <gtest/gtest.h>

#include <string>

#include "fakes/fake_nas.h"
#include "fakes/file_api_routes.h"
#include "fakes/media_routes.h"
#include "features/media/gallery/gallery_controller.h"
#include "features/media/gallery/media_folders.h"
#include "support/nas_test_client.h"
#include "support/test_support.h"
#include "support/virtual_timer_source.h"

namespace lk {
namespace {

namespace fk = fakes;

const std::string kFolders = "/api/v1/media/folders";

class MediaFoldersTest : public ::testing::Test {
public:
  // The visible item is the video v1 in d1; the other three are hidden. So a videos list shows d1
  // alone until the flag is on, and an audio list is empty until then.
  MediaFoldersTest() {
    fk::installFileApiRoutes(nas_);
    fk::installMediaRoutes(nas_);
    const auto owner = nas_.addUser("owner@example.test", "Owner", "owner");
    fk::putMediaFolder(nas_, {.id = "d1", .name = "Films", .path = "/films"});
    // The name "root" differs from the drive label on purpose: the tests expect "Archive", which
    // shows that the display name was used.
    fk::putMediaFolder(nas_, {.id = "d2", .name = "root", .path = "/", .driveLabel = "Archive"});
    fk::putMediaItem(nas_, {.id = "v1", .name = "v1.mp4", .mimeType = "video/mp4", .folderId = "d1"});
    fk::putMediaItem(nas_, {.id = "v2", .name = "v2.mp4", .mimeType = "video/mp4", .folderId = "d2", .hidden = true});
    fk::putMediaItem(nas_, {.id = "a1", .name = "a1.mp3", .mimeType = "audio/mpeg", .folderId = "d2", .hidden = true});
    fk::putMediaItem(nas_, {.id = "p1", .name = "p1.jpg", .folderId = "d1", .hidden = true});
    client_ = test::nasTestClient(nas_.baseUrl(), nas_.signIn(owner.id).accessToken, timers_);
    media_ = std::make_unique<MediaController>([this] { return client_; }, [] { return std::optional<QString>(); },
                                               nullptr, nullptr, timers_);
    gallery_ = std::make_unique<GalleryController>([this] { return client_; }, [] { return std::optional<QString>(); },
                                                   nullptr, timers_);
  }
  ~MediaFoldersTest() override {
    nas_.server().release("*", "*");
    // The controllers go first, while the client and the timers they use still exist.
    gallery_.reset();
    media_.reset();
    client_->close();
  }
  template <typename T>
  auto run(QCoro::Task<T> task) {
    return test::runTaskVirtual(std::move(task), timers_);
  }
  // A row's list for the class, loaded once.
  struct Row {
    // Declared before the list so that it is destroyed after it, as the list keeps a plain pointer
    // to the flag. Moving a Row leaves that pointer valid, since the flag itself stays where it is
    // on the heap.
    std::unique_ptr<MediaIncludeAll> flag;
    std::unique_ptr<MediaFoldersController> list;
  };
  Row row(std::optional<MediaClass> mediaClass) {
    Row r;
    r.flag = std::make_unique<MediaIncludeAll>(mediaClass, gallery_.get(), media_.get());
    r.list = std::make_unique<MediaFoldersController>([this] { return client_; }, mediaClass, r.flag.get());
    // A QCoro task runs at once up to its first suspension, so loading_ is already set when
    // reload() returns and settle() does not pass too early.
    r.list->reload();
    settle(r);
    return r;
  }
  static void settle(const Row& r) {
    // Loading also ends on a failure, so this wait says nothing about success. A fatal assertion
    // needs a function that returns void, and it leaves only this helper, not the calling test.
    ASSERT_TRUE(test::waitUntil([&] { return !r.list->isLoading(); }));
  }
  static QStringList names(const Row& r) {
    // Empty for a list that was never loaded as well as for a loaded empty one, so tests that care
    // check folders() too.
    QStringList out;
    if (r.list->folders())
      for (const MediaFolder& f : *r.list->folders()) out.append(f.displayName());
    return out;
  }
  int folderRequests() const { return nas_.server().requestCount("GET", kFolders); }
  std::string lastTarget() const { return nas_.server().requests("GET", kFolders).back().target; }

  test::VirtualTimerSource timers_;
  fk::FakeNas nas_;
  std::shared_ptr<HttpClient> client_;
  std::unique_ptr<MediaController> media_;
  std::unique_ptr<GalleryController> gallery_;
};

TEST_F(MediaFoldersTest, VideosAndAudioFollowTheMediaTabsFlag) {
  run(media_->setTab(MediaClass::videos));
  Row videos = row(MediaClass::videos);
  Row audio = row(MediaClass::audio);
  Row photos = row(MediaClass::photos);
  EXPECT_EQ(names(videos), QStringList{"Films"});
  EXPECT_TRUE(names(audio).isEmpty());  // an empty list: the row takes no space
  ASSERT_TRUE(audio.list->folders());
  // One request for each of the three rows.
  EXPECT_EQ(folderRequests(), 3);

  run(media_->setIncludeAll(true));
  settle(videos);
  settle(audio);
  EXPECT_EQ(names(videos), (QStringList{"Films", "Archive"}));  // a drive root shows its label
  EXPECT_EQ(names(audio), QStringList{"Archive"});
  // The flip adds one request each for videos and audio, 3 + 2 = 5; a sixth would mean that the
  // photos row had reloaded as well.
  EXPECT_EQ(folderRequests(), 5);
  EXPECT_NE(lastTarget().find("include_all=true"), std::string::npos);
  EXPECT_FALSE(photos.flag->value());  // photos follow the timeline, not the tab

  // The flag as it was at the tap stays in the args.
  const FolderMediaArgs args = videos.list->argsFor(videos.list->folders()->at(1));
  // args holds its own copy of the folder and the flag, so the reload set off here cannot change
  // it.
  run(media_->setIncludeAll(false));
  EXPECT_TRUE(args.includeAll);
  EXPECT_EQ(args.mediaClass, MediaClass::videos);
  EXPECT_EQ(args.folder.id, QStringLiteral("d2"));
  // The same folder asked for again gets the flag of now, which is false.
  EXPECT_FALSE(videos.list->argsFor(args.folder).includeAll);
  // What the folder screen's title bar shows travels with the tile's args.
  const QVariantMap tile = videos.list->argsForTile(QStringLiteral("d2"));
  EXPECT_EQ(tile.value("title").toString(), QStringLiteral("Archive"));
  EXPECT_EQ(tile.value("path").toString(), QStringLiteral("/"));
  EXPECT_EQ(tile.value("mediaClass").toString(), QStringLiteral("videos"));
}

TEST_F(MediaFoldersTest, TheFlagTellsOnlyOfItsOwnChange) {
  const struct {
    const char* name;
    std::optional<MediaClass> mediaClass;
  } cases[] = {{"photos", MediaClass::photos}, {"videos", MediaClass::videos}, {"every class", std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MediaIncludeAll flag(c.mediaClass, gallery_.get(), media_.get());
    int changes = 0;
    QObject::connect(&flag, &MediaIncludeAll::changed, [&changes] { ++changes; });
    // These three calls work the controllers without turning a flag on, so no case may count a
    // change. The videos case also shows that its flag follows the media controller while the
    // audio tab is chosen.
    run(gallery_->setIncludeAll(false));
    run(media_->setTab(MediaClass::audio));
    run(media_->refresh());
    EXPECT_EQ(changes, 0);
    // Both sources flip, yet a flag with a class counts 1 because it listens to one of them; the
    // flag without a class listens to neither and stays at 0.
    run(gallery_->setIncludeAll(true));
    run(media_->setIncludeAll(true));
    EXPECT_EQ(changes, c.mediaClass ? 1 : 0);
    EXPECT_EQ(flag.value(), c.mediaClass.has_value());
    // Both controllers are shared by the cases, so they go back to false before the next flag
    // reads its starting value.
    run(gallery_->setIncludeAll(false));
    run(media_->setIncludeAll(false));
  }
}

TEST_F(MediaFoldersTest, AFailedListIsAnErrorWithoutFolders) {
  fk::Fault f;
  f.status = 500;
  f.body = R"({"error_code":"INTERNAL","message":"no","request_id":"r"})";
  // The fault is used up by the first request, so the reload below gets a real reply.
  f.times = 1;
  nas_.server().setFault("GET", kFolders, f);
  Row all = row(std::nullopt);
  EXPECT_TRUE(all.list->error());
  // No earlier load succeeded, so there is no old list to keep.
  EXPECT_FALSE(all.list->folders());
  all.list->reload();
  settle(all);
  EXPECT_FALSE(all.list->error());
  // Without a class the flag is false, so d2, which holds only hidden items, is left out.
  EXPECT_EQ(names(all), QStringList{"Films"});
}

}  // namespace
}  // namespace lk

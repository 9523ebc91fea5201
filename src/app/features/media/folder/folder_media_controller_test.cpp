/*
 * Checks a FolderMediaController against a fake NAS: which request a key leads to, how a vanished
 * folder reads, and how hearts behave when tapped here or changed elsewhere. The fixture fills one
 * folder, and open() creates a controller for a key and waits for its first page. Further tests
 * pair it with a favourites list through the shared changes_, and hold controllers in a family by
 * key. Request counts run on within a test, so several cases take a baseline before they act.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/api/api_exception.h"
#include "fakes/fake_nas.h"
#include "fakes/media_routes.h"
#include "features/media/favourites/favourites_controller.h"
#include "features/media/folder/folder_media_controller.h"
#include "core/utils/controller_family.h"
#include "support/nas_test_client.h"
#include "support/test_support.h"
#include "support/virtual_timer_source.h"

namespace lk {
namespace {

namespace fk = fakes;

const std::string kItems = "/api/v1/media/folders/{id}/items";
const std::string kMark = "/api/v1/favourites/{id}";

// Applies to one request only, so the next one on the route gets the normal answer. An empty code
// leaves the body unset.
fk::Fault fault(int status, const std::string& code, bool hold) {
  fk::Fault f;
  f.hold = hold;
  f.times = 1;
  f.status = status;
  if (!code.empty()) f.body = R"({"error_code":")" + code + R"(","message":"m","request_id":"r1"})";
  return f;
}

// Folder "fo" holds a photo p0 (a favourite), a video v0 and 70 photos n0 … in that order.
class FolderMediaControllerTest : public ::testing::Test {
public:
  FolderMediaControllerTest() {
    fk::installMediaRoutes(fake_);
    const auto owner = fake_.addUser("owner@example.test", "Owner", "owner");
    fk::putMediaItem(fake_, {.id = "p0", .name = "p.jpg", .folderId = "fo", .favourite = true});
    fk::putMediaItem(fake_, {.id = "v0", .name = "v.mp4", .mimeType = "video/mp4", .folderId = "fo"});
    for (int i = 0; i < 70; ++i)
      fk::putMediaItem(fake_, {.id = "n" + std::to_string(i), .name = "n.jpg", .folderId = "fo"});
    client_ = test::nasTestClient(fake_.baseUrl(), fake_.signIn(owner.id).accessToken, timers_);
  }
  // Held replies are released first, and the controller goes before its client is closed.
  ~FolderMediaControllerTest() override {
    fake_.server().release("*", "*");
    controller_.reset();
    client_->close();
  }
  // May be called again within a test: the new controller replaces the former one, while the
  // server keeps its items and counts.
  void open(FolderMediaKey key) {
    controller_ = std::make_unique<FolderMediaController>(
        std::move(key), [this] { return client_; }, [this] { return nasId_; }, &changes_);
    controller_->build();
    ASSERT_TRUE(test::waitUntil([&] { return controller_->holdsData() || controller_->failed(); }));
  }
  template <typename T>
  auto run(QCoro::Task<T> task) {
    return test::runTaskVirtual(std::move(task), timers_);
  }
  // The latest list request with its query, so it must be read before another one is sent.
  std::string lastTarget() const { return fake_.server().requests("GET", kItems).back().target; }
  // Sees only loaded items. On the first page of 60 these are p0, v0 and n0 … n57; asking for
  // another id fails the test instead of passing as "not a favourite".
  bool favourite(const QString& id) const {
    for (const MediaItem& item : controller_->data()->items)
      if (item.file.id == id) return item.file.favourite;
    ADD_FAILURE() << "no item " << id.toStdString();
    return false;
  }

  test::VirtualTimerSource timers_;
  fk::FakeNas fake_;
  FavouriteChangedController changes_;
  std::shared_ptr<HttpClient> client_;
  std::optional<QString> nasId_;
  std::unique_ptr<FolderMediaController> controller_;
};

// The target is compared as a whole string, so the order of the parameters counts too. A class
// adds type=, include_all appears only when set, and the folder's 72 items give a first page of
// 60, or just v0 for videos.
TEST_F(FolderMediaControllerTest, TheKeyDecidesWhatIsAskedFor) {
  struct Case {
    const char* name;
    FolderMediaKey key;
    std::string target;
    int count;
  };
  const Case cases[] = {
      {"from Videos", {"fo", MediaClass::videos, false}, "/api/v1/media/folders/fo/items?type=video&limit=60", 1},
      {"from Collections", {"fo", std::nullopt, true}, "/api/v1/media/folders/fo/items?limit=60&include_all=true", 60},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    open(c.key);
    EXPECT_EQ(lastTarget(), c.target);
    EXPECT_EQ(controller_->itemCount(), c.count);
  }
}

TEST_F(FolderMediaControllerTest, AFolderTheNasNoLongerKnowsIsEmpty) {
  // Set before open(), so the very first page meets the refusal.
  fake_.server().setFault("GET", kItems, fault(404, "NOT_FOUND_FOLDER", false));
  open({"fo", std::nullopt, false});
  ASSERT_TRUE(controller_->holdsData());
  EXPECT_EQ(controller_->itemCount(), 0);
  EXPECT_FALSE(controller_->hasMore());
  // On a later page it ends the paging and appends nothing.
  run(controller_->refresh());
  // The fault was spent on the first load, so the refresh got the real page and its cursor.
  ASSERT_TRUE(controller_->hasMore());
  fake_.server().setFault("GET", kItems, fault(404, "NOT_FOUND_FOLDER", false));
  run(controller_->loadMore());
  EXPECT_TRUE(controller_->holdsData());
  // The 60 items already loaded stay; only the paging ends.
  EXPECT_EQ(controller_->itemCount(), 60);
  EXPECT_FALSE(controller_->hasMore());
  // Any other refusal is the error.
  fake_.server().setFault("GET", kItems, fault(404, "NOT_FOUND_FILE", false));
  // Again a 404 but with another code, which shows that the status alone does not make a folder
  // read as empty.
  run(controller_->refresh());
  EXPECT_TRUE(controller_->failed());
}

// v0 starts without a heart, so the first tap sends a PUT, which is held and then refused.
TEST_F(FolderMediaControllerTest, TwoQuickHeartsSendOneRequestAndARefusalFlipsBack) {
  open({"fo", std::nullopt, false});
  fake_.server().setFault("PUT", kMark, fault(403, "FORBIDDEN", true));
  QCoro::Task<void> first = controller_->toggleFavourite(QStringLiteral("v0"));
  ASSERT_TRUE(test::waitUntil([&] { return fake_.server().requestCount("PUT", kMark) >= 1; }));
  EXPECT_TRUE(favourite("v0"));
  run(controller_->toggleFavourite(QStringLiteral("v0")));
  // By now the flag reads true, so a second tap let through would have been a DELETE. Both methods
  // are counted for that reason.
  EXPECT_EQ(fake_.server().requestCount("PUT", kMark) + fake_.server().requestCount("DELETE", kMark), 1);
  fake_.server().release("PUT", kMark);
  EXPECT_THROW(run(std::move(first)), ApiException);
  EXPECT_FALSE(favourite("v0"));
}

TEST_F(FolderMediaControllerTest, AnUnfavouriteHereKeepsTheTileAndFavouritesDropsIt) {
  // Stored again under the same id, now as a favourite, so the favourites list holds p0 and v0.
  fk::putMediaItem(fake_, {.id = "v0", .name = "v.mp4", .mimeType = "video/mp4", .folderId = "fo", .favourite = true});
  FavouritesController favourites([this] { return client_; }, [this] { return nasId_; }, &changes_);
  favourites.build();
  ASSERT_TRUE(test::waitUntil([&] { return favourites.holdsData(); }));
  ASSERT_EQ(favourites.itemCount(), 2);
  open({"fo", std::nullopt, false});
  // Taken after the first load, to show that the tile goes without the list being fetched again.
  const int lists = fake_.server().requestCount("GET", "/api/v1/favourites");
  run(controller_->toggleFavourite(QStringLiteral("v0")));
  EXPECT_FALSE(favourite("v0"));
  EXPECT_EQ(controller_->itemCount(), 60);
  // The folder's controller posts its change on changes_ once the NAS agrees, and the favourites
  // list removes v0 on hearing it.
  ASSERT_EQ(favourites.itemCount(), 1);
  EXPECT_EQ(favourites.data()->items.at(0).file.id, "p0");
  EXPECT_EQ(fake_.server().requestCount("GET", "/api/v1/favourites"), lists);
}

// p0 and n0 change because the ids match; v0 keeps its flag because its change names another NAS.
// Nothing is removed or fetched again.
TEST_F(FolderMediaControllerTest, OutsideChangesOnlySetTheFlagOnTheSameNas) {
  nasId_ = QStringLiteral("nas-a");
  open({"fo", std::nullopt, false});
  const int lists = fake_.server().requestCount("GET", kItems);
  changes_.post({QStringLiteral("p0"), false, QStringLiteral("nas-a")});
  changes_.post({QStringLiteral("n0"), true, QStringLiteral("nas-a")});
  changes_.post({QStringLiteral("v0"), true, QStringLiteral("nas-b")});
  EXPECT_FALSE(favourite("p0"));
  EXPECT_TRUE(favourite("n0"));
  EXPECT_FALSE(favourite("v0"));
  EXPECT_EQ(controller_->itemCount(), 60);
  EXPECT_EQ(fake_.server().requestCount("GET", kItems), lists);
}

// The screens hold their list through a family by key, disposed with the last watch.
TEST_F(FolderMediaControllerTest, EachKeyHasItsOwnListAndAListEndsWithItsLastScreen) {
  // The factory builds the controller at once, so each list the family creates costs one request
  // for its first page.
  ControllerFamily<FolderMediaKey, FolderMediaController> family([this](const FolderMediaKey& key) {
    auto controller = std::make_unique<FolderMediaController>(
        key, [this] { return client_; }, [this] { return nasId_; }, &changes_);
    controller->build();
    return controller;
  });
  const auto requests = [this] { return fake_.server().requestCount("GET", kItems); };
  const auto loaded = [](FolderMediaController* c) { return test::waitUntil([c] { return c->holdsData(); }); };
  {
    auto plain = family.watch({"fo", std::nullopt, false});
    auto flagged = family.watch({"fo", std::nullopt, true});
    auto again = family.watch({"fo", std::nullopt, false});
    EXPECT_NE(plain.get(), flagged.get());
    EXPECT_EQ(plain.get(), again.get());
    ASSERT_TRUE(loaded(plain.get()));
    ASSERT_TRUE(loaded(flagged.get()));
    // Three watches but two keys: plain and again share a list, while includeAll alone makes
    // flagged a separate one.
    EXPECT_EQ(requests(), 2);
  }
  // The handles are gone with the block above; this gives the disposal its turn before the key is
  // watched again.
  test::drainEvents();
  auto reopened = family.watch({"fo", std::nullopt, false});
  ASSERT_TRUE(loaded(reopened.get()));
  // A third request shows that the reopened list is a new one and not the old one kept alive.
  EXPECT_EQ(requests(), 3);
}

// The names must match exactly: a capital letter or an empty string gives no class.
TEST(MediaClassFromName, MemberNamesAndAnythingElse) {
  EXPECT_EQ(mediaClassFromName(QStringLiteral("photos")), MediaClass::photos);
  EXPECT_EQ(mediaClassFromName(QStringLiteral("videos")), MediaClass::videos);
  EXPECT_EQ(mediaClassFromName(QStringLiteral("audio")), MediaClass::audio);
  EXPECT_EQ(mediaClassFromName(QString()), std::nullopt);
  EXPECT_EQ(mediaClassFromName(QStringLiteral("Videos")), std::nullopt);
}

}  // namespace
}  // namespace lk

/*
 * Runs the controller against a fake NAS on virtual time, with one album already loaded before
 * each fixture test. The tests change the album or a favourite flag, then compare the held list
 * with the requests the fake server counted. Those counts tell a relisting from a local patch. The
 * last test needs no NAS and checks only how an item becomes a file entry.
 */
#include <gtest/gtest.h>

#include <qcoro/qcorosignal.h>

#include <string>

#include "core/api/api_exception.h"
#include "features/media/albums/album_items_controller.h"
#include "features/media/albums/album_test_nas.h"
#include "support/test_support.h"

namespace lk {
namespace {

namespace fk = fakes;

const std::string kItems = "/api/v1/albums/al/items";

// stateChanged also fires for patches and for the start of a build, so the flag is checked again
// after each signal. A controller that is not loading returns without waiting.
QCoro::Task<void> untilLoaded(AlbumItemsController& controller) {
  while (controller.isLoading()) co_await qCoro(&controller, &AlbumItemsController::stateChanged);
}

class AlbumItemsControllerTest : public ::testing::Test {
public:
  template <typename T>
  auto run(QCoro::Task<T> task) {
    return test::runTaskVirtual(std::move(task), timers_);
  }
  // Four photos exist but the album holds three, which leaves m3 free to be added. The build's
  // listing is already counted, so a test that never relists sees 1.
  void SetUp() override {
    nas_ = std::make_unique<test::AlbumTestNas>(timers_);
    nas_->putPhotos(4);
    fk::putAlbum(nas_->fake, {"al", nas_->userId, "Album", {"m0", "m1", "m2"}});
    controller_ = std::make_unique<AlbumItemsController>(
        QStringLiteral("al"), [this] { return nas_->client; }, [this] { return nasId_; }, &favourites_, timers_);
    // The build only starts the load; data() must not be read until the wait below has ended.
    controller_->build();
    run(untilLoaded(*controller_));
  }
  void TearDown() override {
    // The controller goes first because its client source reads nas_.
    controller_.reset();
    nas_.reset();
  }
  QStringList ids() const {
    QStringList out;
    // Needs a list that has landed: data() is dereferenced unchecked. A refused change keeps the
    // old list, so this still works after one.
    for (const AlbumItem& item : *controller_->data()) out.append(item.fileId);
    return out;
  }
  bool favourite(const QString& id) const {
    for (const AlbumItem& item : *controller_->data())
      if (item.fileId == id) return item.favourite;
    // A missing id fails the test, so the false returned here cannot pass for a cleared flag.
    ADD_FAILURE() << "no item " << id.toStdString();
    return false;
  }
  int listRequests() const { return nas_->fake.server().requestCount("GET", kItems); }

  test::VirtualTimerSource timers_;
  FavouriteChangedController favourites_;
  std::unique_ptr<test::AlbumTestNas> nas_;
  std::optional<QString> nasId_;
  std::unique_ptr<AlbumItemsController> controller_;
};

// m0 is in the album already: both ids are sent as given, yet the list read back holds m0 once.
TEST_F(AlbumItemsControllerTest, AddSendsTheIdsInOrderThenReloads) {
  run(controller_->addItems({QStringLiteral("m3"), QStringLiteral("m0")}));
  const auto posts = nas_->fake.server().requests("POST", kItems);
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(posts[0].body)["file_ids"], nlohmann::json::array({"m3", "m0"}));
  // One listing from SetUp and one after the add.
  EXPECT_EQ(listRequests(), 2);
  EXPECT_EQ(ids(), (QStringList{"m0", "m1", "m2", "m3"}));
}

TEST_F(AlbumItemsControllerTest, ARefusedChangeIsRaisedAndNothingReloads) {
  // A file the album no longer holds: the NAS's own error, the list as it was.
  fk::putAlbum(nas_->fake, {"al", nas_->userId, "Album", {"m0", "m1"}});
  try {
    run(controller_->removeItem(QStringLiteral("m2")));
    ADD_FAILURE() << "no failure";
  } catch (const ApiException& e) {
    EXPECT_EQ(e.code(), "NOT_FOUND_ALBUM_ITEM");
  }
  // The fake album has lost m2, but the controller still shows it because the refusal stopped the
  // relisting.
  EXPECT_EQ(ids(), (QStringList{"m0", "m1", "m2"}));
  nas_->fake.server().setFault("POST", kItems, test::refusal(500, "INTERNAL", 1));
  EXPECT_THROW(run(controller_->addItems({QStringLiteral("m3")})), ApiException);
  // Still SetUp's single listing after two refused changes.
  EXPECT_EQ(listRequests(), 1);
}

TEST_F(AlbumItemsControllerTest, RemovingTheLastItemsLeavesAnEmptyList) {
  for (const char* id : {"m0", "m1", "m2"}) run(controller_->removeItem(QString::fromLatin1(id)));
  // An emptied album is a held list with no items, not missing data.
  EXPECT_TRUE(controller_->data()->isEmpty());
  // SetUp's listing plus one after each of the three removals.
  EXPECT_EQ(listRequests(), 4);
}

TEST_F(AlbumItemsControllerTest, TwoQuickTogglesSendOneRequestAndPostTheChange) {
  std::shared_ptr<const FavouriteChange> posted;
  QObject::connect(&favourites_, &FavouriteChangedController::changed,
                   [&](std::shared_ptr<const FavouriteChange> c) { posted = std::move(c); });
  test::Started<void> first(controller_->toggleFavourite(QStringLiteral("m1")));
  // Started before the first has finished, so both toggles meet while one request is under way.
  test::Started<void> second(controller_->toggleFavourite(QStringLiteral("m1")));
  // The flag went from false to true once; a second flip would have put it back to false.
  EXPECT_TRUE(favourite(QStringLiteral("m1")));
  ASSERT_TRUE(test::waitUntil([&] { return first.done() && second.done(); }));
  EXPECT_EQ(nas_->fake.server().requestCount("PUT", "/api/v1/favourites/m1"), 1);
  EXPECT_TRUE(favourite(QStringLiteral("m1")));
  ASSERT_TRUE(posted);
  EXPECT_EQ(posted->fileId, "m1");
  EXPECT_TRUE(posted->favourite);
}

// The flag starts false, so the flip to true has to be undone for the last check to hold.
TEST_F(AlbumItemsControllerTest, ARefusedToggleRestoresTheFlag) {
  nas_->fake.server().setFault("PUT", "/api/v1/favourites/m0", test::refusal(403, "FORBIDDEN", 1));
  EXPECT_THROW(run(controller_->toggleFavourite(QStringLiteral("m0"))), ApiException);
  EXPECT_FALSE(favourite(QStringLiteral("m0")));
}

TEST_F(AlbumItemsControllerTest, FavouriteChangesOfTheShownNasOnlyPatchTheList) {
  struct Case {
    std::optional<QString> shownNas;
    std::optional<QString> changeNas;
    bool patched;
  };
  // The ids must agree, and two absent ones do. With nas-b shown, a change without an id is
  // ignored, and the other way round.
  const Case cases[] = {
      {std::nullopt, std::nullopt, true},
      {QStringLiteral("nas-b"), QStringLiteral("nas-b"), true},
      {std::nullopt, QStringLiteral("nas-b"), false},
      {QStringLiteral("nas-b"), std::nullopt, false},
  };
  bool flag = false;
  for (const Case& c : cases) {
    nasId_ = c.shownNas;
    // flag is false at the top of each round, so every case posts true against an item that holds
    // false.
    flag = !flag;
    const bool before = favourite(QStringLiteral("m2"));
    favourites_.post({QStringLiteral("m2"), flag, c.changeNas});
    EXPECT_EQ(favourite(QStringLiteral("m2")), c.patched ? flag : before);
    // Put the flag back through a matching change for the next case.
    favourites_.post({QStringLiteral("m2"), false, c.shownNas});
    flag = false;
  }
  // Changes heard from the favourites controller patch the list without asking the NAS again.
  EXPECT_EQ(listRequests(), 1);
}

TEST(AlbumItemEntryTest, StandsForTheItemWithEveryCapability) {
  AlbumItem item;
  item.fileId = QStringLiteral("f1");
  item.fileName = QStringLiteral("clip.mp4");
  item.fileMimeType = QStringLiteral("video/mp4");
  item.fileSizeBytes = 42;
  item.fileChecksum = QStringLiteral("sha");
  item.favourite = true;
  item.addedAt = QDateTime::fromString(QStringLiteral("2024-03-07T10:00:00Z"), Qt::ISODate);
  const FileEntry entry = albumItemEntry(item);
  EXPECT_EQ(entry.id, "f1");
  EXPECT_EQ(entry.name, "clip.mp4");
  EXPECT_EQ(entry.type, EntryType::file);
  EXPECT_EQ(entry.sizeBytes, 42);
  EXPECT_EQ(entry.mimeType, QStringLiteral("video/mp4"));
  EXPECT_EQ(entry.version, 1);
  EXPECT_EQ(entry.checksum, QStringLiteral("sha"));
  EXPECT_TRUE(entry.favourite);
  EXPECT_FALSE(entry.parentId);
  EXPECT_FALSE(entry.driveId);
  EXPECT_TRUE(entry.capabilities.canWrite && entry.capabilities.canTrash && entry.capabilities.canVersion &&
              entry.capabilities.canShare);
  // Compared as milliseconds since the epoch, so only the instant counts and not how the time is
  // expressed.
  EXPECT_EQ(entry.updatedAt.toMSecsSinceEpoch(), item.addedAt.toDateTime().toMSecsSinceEpoch());
}

}  // namespace
}  // namespace lk

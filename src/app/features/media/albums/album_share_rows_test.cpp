/*
 * Checks the share rows in two layers: the pure function that builds them, then the store that
 * loads and keeps them. The fixture runs two fake NAS instances on one virtual timer source, and
 * the store asks a closure for its client, so assigning client_ switches NAS. Reading rows() both
 * starts a load and waits for it, and the fakes' request counts show whether the store answered
 * from memory or went back to the NAS.
 */
#include <gtest/gtest.h>

#include <qcoro/qcorosignal.h>

#include <string>

#include "features/media/albums/album_share_rows.h"
#include "features/media/albums/album_test_nas.h"
#include "support/test_support.h"

namespace lk {
namespace {

namespace fk = fakes;

const std::string kShare = "/api/v1/albums/al/share";
const std::string kMembers = "/api/v1/users/members";

NasMember member(const char* uid) { return {QString::fromLatin1(uid), QString::fromLatin1(uid).toUpper(), {}}; }

TEST(AlbumShareRowsTest, LeavesOutTheUserAndMarksTheShared) {
  UserProfile me;
  me.id = QStringLiteral("u2");
  // The member "gone" is in the share list but not in the member list, so it yields no row; u3
  // stays ahead of u1 as in the input.
  const QList<AlbumShareRow> rows =
      albumShareRows({member("u3"), member("u2"), member("u1")}, me, {member("u1"), member("gone")});
  const QList<AlbumShareRow> expected{{member("u3"), false}, {member("u1"), true}};
  EXPECT_EQ(rows, expected);
}

// The first rows() call starts the load. The loop is needed because changed fires for whichever
// album changed, so the state is read again after each signal.
QCoro::Task<void> untilLoaded(AlbumShareRowsStore& store, QString albumId) {
  while (store.rows(albumId).isLoading()) co_await qCoro(&store, &AlbumShareRowsStore::changed);
}

class AlbumShareRowsStoreTest : public ::testing::Test {
public:
  void SetUp() override {
    a_ = std::make_unique<test::AlbumTestNas>(timers_, "Ann");
    b_ = std::make_unique<test::AlbumTestNas>(timers_, "Bea");
    client_ = a_->client;
    store_ = std::make_unique<AlbumShareRowsStore>([this] { return client_; }, timers_, RetryPolicy{.retries = 1});
  }
  void TearDown() override {
    // The store goes first, while the NAS clients and servers its loads use still exist.
    store_.reset();
    b_.reset();
    a_.reset();
  }
  template <typename T>
  auto run(QCoro::Task<T> task) {
    return test::runTaskVirtual(std::move(task), timers_);
  }
  QList<AlbumShareRow> rows() {
    run(untilLoaded(*store_, QStringLiteral("al")));
    const auto& value = store_->rows(QStringLiteral("al"));
    return value.value().value_or(QList<AlbumShareRow>());
  }

  test::VirtualTimerSource timers_;
  std::unique_ptr<test::AlbumTestNas> a_;
  std::unique_ptr<test::AlbumTestNas> b_;
  std::shared_ptr<HttpClient> client_;
  std::unique_ptr<AlbumShareRowsStore> store_;
};

TEST_F(AlbumShareRowsStoreTest, OnAnotherChosenNasItsMembersAndIdsAreUsed) {
  fk::putAlbum(b_->fake, {"al", b_->userId, "Album", {}, {b_->otherId}});
  client_ = b_->client;
  const QList<AlbumShareRow> listed = rows();
  ASSERT_EQ(listed.size(), 1);
  EXPECT_EQ(listed[0].member.uid.toStdString(), b_->otherId);
  EXPECT_EQ(listed[0].member.displayName, "Bea");
  EXPECT_TRUE(listed[0].shared);
  // Ann's NAS was never asked, so the client is fetched when a load starts, not when the store is
  // built.
  EXPECT_EQ(a_->fake.server().requests().size(), 0u);
}

TEST_F(AlbumShareRowsStoreTest, RowsAreKeptUntilInvalidated) {
  fk::putAlbum(a_->fake, {"al", a_->userId, "Album", {}, {a_->otherId}});
  ASSERT_EQ(rows().size(), 1);
  EXPECT_TRUE(rows()[0].shared);
  EXPECT_EQ(a_->fake.server().requestCount("GET", kMembers), 1);
  fk::putAlbum(a_->fake, {"al", a_->userId, "Album"});
  // The NAS no longer lists a share, yet the row still says shared because the kept value answers.
  EXPECT_TRUE(rows()[0].shared);
  store_->invalidate(QStringLiteral("al"));
  EXPECT_FALSE(rows()[0].shared);
  EXPECT_EQ(a_->fake.server().requestCount("GET", kMembers), 2);
}

TEST_F(AlbumShareRowsStoreTest, AnyOfTheThreeRequestsFailingFailsTheRowsAfterTheRetries) {
  const std::string paths[] = {kMembers, "/api/v1/me", kShare};
  int album = 0;
  for (const std::string& path : paths) {
    const QString albumId = QStringLiteral("al%1").arg(++album);
    fk::putAlbum(a_->fake, {albumId.toStdString(), a_->userId, "Album"});
    // kShare only marks the share case here; the real path carries this round's album id.
    const std::string target = path == kShare ? "/api/v1/albums/" + albumId.toStdString() + "/share" : path;
    // Two refusals use up the first try and the single retry.
    a_->fake.server().setFault("GET", target, test::refusal(500, "INTERNAL", 2));
    run(untilLoaded(*store_, albumId));
    const auto& value = store_->rows(albumId);
    EXPECT_TRUE(value.error()) << path;
    EXPECT_FALSE(value.value()) << path;
    // The member and profile paths are common to all albums, and each earlier round asked them
    // twice. In round 2, /api/v1/me has 4 requests, less 2 * 1, leaving 2. The share path is new
    // for its album, so nothing is subtracted.
    EXPECT_EQ(a_->fake.server().requestCount("GET", target) - (path == kShare ? 0 : 2 * (album - 1)), 2) << path;
  }
}

}  // namespace
}  // namespace lk

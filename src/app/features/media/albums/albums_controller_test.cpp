/*
 * Checks the album list against two fake NAS instances: the split by owner, failures, retries,
 * creation, and results that arrive too late. The fixture's closure hands out client_, so a NAS
 * switch is an assignment followed by build(). Faults refuse or hold chosen requests, and request
 * counts tell a retry from a single try. Held requests let a test change the NAS or destroy the
 * controller while an answer is still outstanding.
 */
#include <gtest/gtest.h>

#include <qcoro/qcorosignal.h>

#include <string>

#include "core/api/api_exception.h"
#include "features/media/albums/album_test_nas.h"
#include "features/media/albums/albums_controller.h"
#include "features/media/media_test_nas.h"
#include "support/test_support.h"

namespace lk {
namespace {

namespace fk = fakes;

// Gives an empty string for no failure and "other" for an exception that is not an ApiException,
// so a comparison with a code fails plainly in both cases.
QString code(std::exception_ptr failure) {
  try {
    if (failure) std::rethrow_exception(failure);
  } catch (const ApiException& e) {
    return e.code();
  } catch (...) {
    return QStringLiteral("other");
  }
  return {};
}

// Loops because stateChanged also fires when a load begins; one signal does not mean the load is
// over.
QCoro::Task<void> untilLoaded(AlbumsController& controller) {
  while (controller.isLoading()) co_await qCoro(&controller, &AlbumsController::stateChanged);
}

using test::idsOf;

TEST(AlbumsStateTest, SplitsByTheProfileId) {
  struct Case {
    const char* ownerId;
    const char* profileId;
    bool own;
  };
  // The last two rows cover empty ids: two empty ids match and count as own, while an album owned
  // by u1 is shared for a profile without id.
  const Case cases[] = {
      {"u1", "u1", true}, {"u2", "u1", false}, {"", "u1", false}, {"", "", true}, {"u1", "", false},
  };
  for (const Case& c : cases) {
    UserProfile profile;
    profile.id = QString::fromLatin1(c.profileId);
    const Album album{QStringLiteral("a"), QString::fromLatin1(c.ownerId), QStringLiteral("A")};
    const AlbumsState state = AlbumsState::split({album}, profile);
    EXPECT_EQ(state.own.size(), c.own ? 1 : 0) << c.ownerId << " / " << c.profileId;
    EXPECT_EQ(state.shared.size(), c.own ? 0 : 1) << c.ownerId << " / " << c.profileId;
  }
  EXPECT_TRUE(AlbumsState::split({}, UserProfile{}).isEmpty());
}

// The base template supplies the members used here, such as timers_, client_ and run().
class AlbumsControllerTest : public test::MediaListTest<test::AlbumTestNas, AlbumsController> {
public:
  void SetUp() override {
    a_ = std::make_unique<test::AlbumTestNas>(timers_);
    b_ = std::make_unique<test::AlbumTestNas>(timers_);
    client_ = a_->client;
    // With no retries, a single refusal is enough to fail a build. The test about retries replaces
    // this controller.
    controller_ = std::make_unique<AlbumsController>([this] { return client_; }, timers_, RetryPolicy{.retries = 0});
  }
  void build() {
    controller_->build();
    run(untilLoaded(*controller_));
  }
};

TEST_F(AlbumsControllerTest, OwnAlbumsAreThoseOfTheUserIdOnTheChosenNas) {
  // The same person has another user id on each NAS.
  ASSERT_NE(a_->userId, b_->userId);
  fk::putAlbum(a_->fake, {"a-own", a_->userId, "Mine on A"});
  fk::putAlbum(a_->fake, {"a-shared", a_->otherId, "Theirs on A"});
  fk::putAlbum(b_->fake, {"b-theirs", b_->otherId, "Theirs on B"});
  fk::putAlbum(b_->fake, {"b-own", b_->userId, "Mine on B"});

  build();
  ASSERT_TRUE(controller_->data());
  EXPECT_EQ(idsOf(controller_->data()->own), QStringList{"a-own"});
  EXPECT_EQ(idsOf(controller_->data()->shared), QStringList{"a-shared"});

  // A NAS switch reloads, with the profile of the newly chosen NAS.
  client_ = b_->client;
  build();
  EXPECT_EQ(idsOf(controller_->data()->own), QStringList{"b-own"});
  EXPECT_EQ(idsOf(controller_->data()->shared), QStringList{"b-theirs"});
  // One profile request on each NAS: the first build asked A, and the build after the switch asked
  // B without going back to A.
  EXPECT_EQ(a_->fake.server().requestCount("GET", "/api/v1/me"), 1);
  EXPECT_EQ(b_->fake.server().requestCount("GET", "/api/v1/me"), 1);
}

TEST_F(AlbumsControllerTest, EitherFailingRequestFailsTheList) {
  const char* paths[] = {"/api/v1/albums", "/api/v1/me"};
  for (const char* path : paths) {
    // The fault covers one request, so the build fails and the refresh below gets a normal answer.
    a_->fake.server().setFault("GET", path, test::refusal(500, "REFUSED", 1));
    build();
    EXPECT_TRUE(controller_->hasError()) << path;
    EXPECT_EQ(code(controller_->error()), "REFUSED") << path;
    // A fine answer replaces the error.
    run(controller_->refresh());
    EXPECT_FALSE(controller_->hasError()) << path;
    EXPECT_TRUE(controller_->data()->isEmpty()) << path;
  }
}

TEST_F(AlbumsControllerTest, AFailedFirstLoadIsRetriedWhileLoadingStaysButARefreshFailsAtOnce) {
  controller_ = std::make_unique<AlbumsController>([this] { return client_; }, timers_, RetryPolicy{.retries = 2});
  fk::putAlbum(a_->fake, {"a-own", a_->userId, "Mine"});
  std::vector<bool> loadingWhenChanged;
  QObject::connect(controller_.get(), &AlbumsController::stateChanged,
                   [&] { loadingWhenChanged.push_back(controller_->isLoading()); });
  // Two refusals against two retries: tries 1 and 2 fail and try 3 succeeds, which makes 3
  // requests.
  a_->fake.server().setFault("GET", "/api/v1/albums", test::refusal(503, "UNAVAILABLE", 2));
  build();
  EXPECT_EQ(a_->fake.server().requestCount("GET", "/api/v1/albums"), 3);
  // One signal at the start and one at the end; the failed tries in between are not announced.
  EXPECT_EQ(loadingWhenChanged, (std::vector<bool>{true, false}));
  EXPECT_EQ(idsOf(controller_->data()->own), QStringList{"a-own"});

  a_->fake.server().setFault("GET", "/api/v1/albums", test::refusal(503, "UNAVAILABLE", 1));
  run(controller_->refresh());
  EXPECT_TRUE(controller_->hasError());
  // The refresh adds exactly one request to the earlier 3, although the policy would allow two
  // retries.
  EXPECT_EQ(a_->fake.server().requestCount("GET", "/api/v1/albums"), 4);
}

TEST_F(AlbumsControllerTest, CreateReturnsTheAlbumAlsoWhenTheRefreshFails) {
  build();
  // Set after build(), so the refusal hits the refresh that follows the creation.
  a_->fake.server().setFault("GET", "/api/v1/albums", test::refusal(500, "INTERNAL", 1));
  const Album made = run(controller_->create(QStringLiteral("Trip")));
  EXPECT_EQ(made.name, "Trip");
  EXPECT_EQ(made.ownerId.toStdString(), a_->userId);
  const auto posts = a_->fake.server().requests("POST", "/api/v1/albums");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(posts[0].body), nlohmann::json({{"name", "Trip"}}));
  // One request from build() and one from the refused refresh.
  EXPECT_EQ(a_->fake.server().requestCount("GET", "/api/v1/albums"), 2);
  EXPECT_EQ(code(controller_->error()), "INTERNAL");

  // A refused creation is raised and refreshes nothing.
  a_->fake.server().setFault("POST", "/api/v1/albums", test::refusal(400, "VALIDATION_MISSING_FIELD", 1));
  EXPECT_THROW(run(controller_->create(QStringLiteral("Again"))), ApiException);
  // Still 2: the exception left create() before its refresh began.
  EXPECT_EQ(a_->fake.server().requestCount("GET", "/api/v1/albums"), 2);
}

TEST_F(AlbumsControllerTest, AResultOfAnOlderBuildIsDropped) {
  fk::putAlbum(a_->fake, {"a-own", a_->userId, "Mine on A"});
  fk::putAlbum(b_->fake, {"b-own", b_->userId, "Mine on B"});
  build();
  // Holds A's next list request so that the refresh stays unfinished across the switch to B.
  a_->fake.server().setFault("GET", "/api/v1/albums", test::heldOnce());
  QCoro::Task<void> stale = controller_->refresh();
  // Waits for the second list request, the first being build()'s, so the old refresh is truly in
  // flight before the NAS changes.
  ASSERT_TRUE(a_->fake.server().waitForRequest("GET", "/api/v1/albums", 2));
  client_ = b_->client;
  build();
  // A's answer arrives after B's build has landed; it carries the older generation and must not
  // replace B's list.
  a_->fake.server().release("GET", "/api/v1/albums");
  run(std::move(stale));
  EXPECT_EQ(idsOf(controller_->data()->own), QStringList{"b-own"});
}

TEST_F(AlbumsControllerTest, AControllerGoneMidRequestTakesNoResult) {
  a_->fake.server().setFault("GET", "/api/v1/albums", test::heldOnce());
  controller_->build();
  ASSERT_TRUE(a_->fake.server().waitForRequest("GET", "/api/v1/albums"));
  // Destroyed while its request is held. The release then delivers an answer with no controller
  // left, and draining the events lets any leftover continuation run inside this test.
  controller_.reset();
  a_->fake.server().release("GET", "/api/v1/albums");
  test::drainEvents();
}

}  // namespace
}  // namespace lk

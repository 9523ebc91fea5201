/*
 * Runs a MediaController against fake NAS servers on virtual time and checks paging, refreshes,
 * tab errors and favourite toggles. make() builds the NAS and the controller, and the controller
 * reads client_ and nasId_ through lambdas, so a test switches NAS by assigning both and calling
 * build(). Server faults hold or refuse a request, which lets a test place a second action between
 * a request and its answer. Request counts then show whether an action reached the server.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/api/api_exception.h"
#include "core/api/realtime_signals.h"
#include "core/utils/shell/notice_queue.h"
#include "fakes/fake_nas.h"
#include "fakes/file_api_routes.h"
#include "fakes/media_routes.h"
#include "features/media/media_controller.h"
#include "features/media/media_test_nas.h"
#include "support/nas_test_client.h"
#include "support/test_support.h"
#include "support/virtual_timer_source.h"

namespace lk {
namespace {

namespace fk = fakes;

const std::string kFiles = "/api/v1/files";

using test::heldOnce;

// One NAS with files named <prefix>0 … in the media list.
struct Nas : test::MediaTestNas {
  Nas(int files, const std::string& prefix, test::VirtualTimerSource& timers) : MediaTestNas(timers) {
    for (int i = 0; i < files; ++i) {
      // Times fall by ten seconds per file: file 0 gets 10:59:50, file 1 10:59:40, file 6
      // 10:58:50, file 59 10:50:00 and file 60 10:49:50. They are distinct for up to 120 files,
      // the largest number used here.
      fk::FakeEntry e = test::imageFile(prefix, i);
      // Newest first: the list keeps this order.
      e.updatedAt = "2024-03-07T10:" + std::string(i / 60 < 1 ? "5" : "4") + std::to_string(9 - (i % 60) / 6) + ":" +
                    std::to_string(5 - (i % 6)) + "0Z";
      fk::putEntry(fake, e);
      fk::putMediaItem(fake, {.id = e.id, .name = e.name});
    }
  }
  // Counts list requests of every tab and offset together, so a test adds up each fetch it caused
  // so far.
  int listRequests() const { return fake.server().requestCount("GET", kFiles); }
};

class MediaControllerTest : public test::MediaListTest<Nas, MediaController> {
public:
  void make(int files) {
    a_ = std::make_unique<Nas>(files, "a", timers_);
    client_ = a_->client;
    controller_ = std::make_unique<MediaController>([this] { return client_; }, [this] { return nasId_; }, &signals_,
                                                    &favourites_, timers_);
  }
  QStringList ids() const {
    QStringList out;
    if (controller_->data())
      for (const FileEntry& e : controller_->data()->items) out.append(e.id);
    return out;
  }
  // Needs a loaded list, since data() is read unchecked. An unknown id records a failure and
  // returns false, so the test goes on.
  bool favourite(const QString& id) const {
    for (const FileEntry& e : controller_->data()->items)
      if (e.id == id) return e.favourite;
    ADD_FAILURE() << "no row " << id.toStdString();
    return false;
  }
  std::string lastListTarget(Nas& nas) const {
    const auto sent = nas.fake.server().requests("GET", kFiles);
    return sent.empty() ? std::string() : sent.back().target;
  }

  RealtimeSignals signals_;
};

TEST_F(MediaControllerTest, PagesByOffsetUntilAShortPage) {
  // 119 files make one full page of 60 and one of 59. The short second page clears hasMore, so the
  // third loadMore() below sends nothing.
  make(119);
  run(controller_->setTab(MediaClass::photos));
  ASSERT_EQ(ids().size(), 60);
  EXPECT_TRUE(controller_->data()->hasMore);
  run(controller_->loadMore());
  EXPECT_EQ(lastListTarget(*a_), "/api/v1/files?scope=all&type=image&limit=60&offset=60");
  EXPECT_EQ(ids().size(), 119);
  EXPECT_FALSE(controller_->data()->hasMore);
  run(controller_->loadMore());
  EXPECT_EQ(a_->listRequests(), 2);
}

TEST_F(MediaControllerTest, NestedLoadMoreDoesNothingAndAStalePageIsDropped) {
  make(120);
  run(controller_->setTab(MediaClass::photos));
  // Holds the next list request, here the page at offset 60. The refresh further down is answered
  // normally while that page still waits.
  a_->fake.server().setFault("GET", kFiles, heldOnce());
  QCoro::Task<void> first = controller_->loadMore();
  ASSERT_TRUE(a_->fake.server().waitForRequest("GET", kFiles, 2));
  run(controller_->loadMore());
  EXPECT_EQ(a_->listRequests(), 2);
  // A refresh starts over: the held page belongs to the older list.
  run(controller_->refresh());
  EXPECT_EQ(ids().size(), 60);
  // The old page answers after the new list is in place. Appending it would give 120 rows, so 60
  // shows it was dropped.
  a_->fake.server().release("GET", kFiles);
  run(std::move(first));
  EXPECT_EQ(ids().size(), 60);
  EXPECT_TRUE(controller_->data()->hasMore);
  run(controller_->loadMore());  // the flag was cleared by the new list
  EXPECT_EQ(ids().size(), 120);
}

TEST_F(MediaControllerTest, ABurstOfMediaEventsGivesOneRefresh) {
  make(3);
  run(controller_->setTab(MediaClass::photos));
  for (int i = 0; i < 3; ++i) {
    signals_.raiseMedia();
    timers_.advance(150);
  }
  // The events came at 0, 150 and 300 ms and the loop has moved on to 450. These 249 ms reach 699,
  // which is 399 ms after the last event, so the refresh is due one millisecond later.
  timers_.advance(399 - 150);
  // Without this, a request sent too early could still sit in the event loop and the count below
  // would miss it.
  test::drainEvents();
  EXPECT_EQ(a_->listRequests(), 1);
  timers_.advance(1);
  EXPECT_TRUE(test::waitUntil([&] { return a_->listRequests() == 2; }));
  timers_.advance(2000);
  test::drainEvents();
  EXPECT_EQ(a_->listRequests(), 2);
}

TEST_F(MediaControllerTest, FailedTabRetriesAndRefreshFallsBackToPhotos) {
  make(3);
  // This fault refuses one request: the refresh below succeeds without clearing it.
  a_->fake.server().setFault("GET", kFiles, test::refusedWith(500, "INTERNAL"));
  run(controller_->setTab(MediaClass::videos));
  EXPECT_TRUE(controller_->error());
  // The videos tab failed before any list was shown, so the refresh has no tab to repeat and asks
  // for type=image.
  run(controller_->refresh());
  EXPECT_EQ(lastListTarget(*a_), "/api/v1/files?scope=all&type=image&limit=60&offset=0");
  EXPECT_FALSE(controller_->error());

  run(controller_->setTab(MediaClass::photos));  // already shown
  EXPECT_EQ(a_->listRequests(), 2);
  a_->fake.server().setFault("GET", kFiles, test::refusedWith(500, "INTERNAL"));
  // The failed switch is request 3 and the tap on photos after it request 4.
  run(controller_->setIncludeAll(true));
  ASSERT_TRUE(controller_->error());
  run(controller_->setTab(MediaClass::photos));  // an error fetches again
  EXPECT_EQ(a_->listRequests(), 4);
  // The failed switch left no value: the tab takes the flag of the last rows.
  EXPECT_EQ(lastListTarget(*a_), "/api/v1/files?scope=all&type=image&limit=60&offset=0");
}

TEST_F(MediaControllerTest, ADoubleTapSendsOneRequestAndARefusalRestoresTheFlag) {
  make(2);
  run(controller_->setTab(MediaClass::photos));
  int posts = 0;
  QObject::connect(&favourites_, &FavouriteChangedController::changed, [&posts] { ++posts; });
  const std::string route = "/api/v1/favourites/{id}";
  // Keeps the first PUT unanswered, so the row is seen flipped before the NAS has accepted it and
  // the second tap arrives while the first is in flight.
  a_->fake.server().setFault("PUT", route, heldOnce());
  QCoro::Task<void> first = controller_->toggleFavourite(QStringLiteral("a0"));
  EXPECT_TRUE(favourite(QStringLiteral("a0")));
  ASSERT_TRUE(test::waitUntil([&] { return a_->fake.server().requestCount("PUT", route) >= 1; }));
  // Had this tap counted, it would have sent a second PUT or turned the flag back to false.
  run(controller_->toggleFavourite(QStringLiteral("a0")));
  a_->fake.server().release("PUT", route);
  run(std::move(first));
  EXPECT_EQ(a_->fake.server().requestCount("PUT", route), 1);
  EXPECT_TRUE(favourite(QStringLiteral("a0")));
  EXPECT_EQ(posts, 1);

  NoticeQueue notices(timers_);
  // One notice is showing and one is waiting, so the refusal must replace the first and also empty
  // the queue.
  notices.showText(QStringLiteral("Moved to trash"));
  notices.showText(QStringLiteral("queued"));
  a_->fake.server().setFault("PUT", route, test::refusedWith(403, "PERMISSION_DENIED"));
  run(runFavouriteToggle(notices, controller_->toggleFavourite(QStringLiteral("a1"))));
  EXPECT_FALSE(favourite(QStringLiteral("a1")));
  EXPECT_EQ(posts, 1);
  EXPECT_EQ(notices.message(), QString::fromLatin1(kFavouriteFailedText));
  EXPECT_EQ(notices.queued(), 0);
  // The failure notice lasts 4000 ms of virtual time: still there at 3999, gone one later.
  timers_.advance(3999);
  EXPECT_TRUE(notices.showing());
  timers_.advance(1);
  EXPECT_FALSE(notices.showing());
}

TEST_F(MediaControllerTest, ChangesApplyOnlyToTheNasShown) {
  make(2);
  run(controller_->setTab(MediaClass::photos));
  test::expectChangesOfTheNasShownOnly(favourites_, nasId_, [this](const QString& id) { return favourite(id); });
}

TEST_F(MediaControllerTest, ARefreshOvertakenByANasSwitchIsDropped) {
  make(2);
  run(controller_->setTab(MediaClass::videos));
  run(controller_->setTab(MediaClass::photos));
  b_ = std::make_unique<Nas>(3, "b", timers_);
  a_->fake.server().setFault("GET", kFiles, heldOnce());
  QCoro::Task<void> refresh = controller_->refresh();
  // Requests 1 and 2 were the two tabs, so the third is the held refresh.
  ASSERT_TRUE(a_->fake.server().waitForRequest("GET", kFiles, 3));
  client_ = b_->client;
  nasId_ = QStringLiteral("nas-b");
  controller_->build();
  // Three rows can come from the second NAS alone, as the first has two files. The old answer is
  // released after this, when a late write would show.
  ASSERT_TRUE(test::waitUntil([&] { return ids().size() == 3; }));
  a_->fake.server().release("GET", kFiles);
  run(std::move(refresh));
  EXPECT_EQ(ids(), (QStringList{"b0", "b1", "b2"}));
  EXPECT_EQ(controller_->data()->mediaClass, MediaClass::photos);
}

QCoro::Task<void> failsOddly() {
  throw std::runtime_error("disk full");
  // Makes the function a coroutine, so the exception is kept in the task and raised when it is
  // awaited, not at the call.
  co_return;
}

TEST_F(MediaControllerTest, OtherToggleFailuresPassOnWithoutANotice) {
  make(0);
  NoticeQueue notices(timers_);
  // Unlike the 403 above, which became a notice, this exception must reach the caller.
  EXPECT_THROW(run(runFavouriteToggle(notices, failsOddly())), std::runtime_error);
  EXPECT_FALSE(notices.showing());
}

TEST_F(MediaControllerTest, NotConnectedIsTheErrorState) {
  make(0);
  // The realtime signals and the favourites may be null. The missing connection has to end up in
  // error() and not as an exception out of run().
  controller_ = std::make_unique<MediaController>(
      test::notConnectedClient, [] { return std::optional<QString>(); }, nullptr, nullptr, timers_);
  run(controller_->setTab(MediaClass::photos));
  test::expectNotConnected(controller_->error());
}

}  // namespace
}  // namespace lk

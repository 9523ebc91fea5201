// The media library over an account card of two fake NAS devices: the active one
// through the main client, the other through its session.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/api/api_exception.h"
#include "core/api/realtime_signals.h"
#include "fakes/fake_nas.h"
#include "fakes/file_api_routes.h"
#include "fakes/media_routes.h"
#include "features/media/media_library.h"
#include "features/media/media_library_test_support.h"
#include "support/nas_test_client.h"
#include "support/test_support.h"
#include "support/virtual_timer_source.h"
#include "support/virtual_wait.h"
#include "support/zone_guard.h"

namespace lk {
namespace {

namespace fk = fakes;

const QString kHome = test::kHomeNas;
const QString kOffice = test::kOfficeNas;
const std::string kFiles = "/api/v1/files";
const std::string kMemories = "/api/v1/gallery/memories";

// A NAS whose media list holds <prefix>0 … and whose memories are the first two.
struct Nas : test::LibraryTestNas {
  Nas(const char* host, const char* id, const std::string& prefix, test::VirtualTimerSource& timers)
      : LibraryTestNas(host, id, timers) {
    fk::installFileApiRoutes(fake);
    for (int i = 0; i < 3; ++i) {
      fk::FakeEntry e;
      e.id = prefix + std::to_string(i);
      e.name = e.id + ".jpg";
      e.mimeType = "image/jpeg";
      // The minutes run 09, 08, 07, so the list, newest first, reads <prefix>0, 1, 2.
      e.updatedAt = "2024-03-07T10:0" + std::to_string(9 - i) + ":00Z";
      fk::putEntry(fake, e);
      fk::FakeMediaItem item{.id = e.id, .name = e.name};
      // The first time lies half an hour before the new year in UTC, so its year depends on the
      // zone it is read in. The memories test relies on that.
      if (i < 2) item.capturedAt = i == 0 ? "2023-12-31T23:30:00Z" : "2024-06-01T10:00:00Z";
      // Only the media record becomes a video. The file entry stays image/jpeg, so the item is
      // still listed in the photos tab and opens as a video among the memories.
      if (i == 1) item.mimeType = "video/mp4";
      fk::putMediaItem(fake, item);
    }
  }
};

using test::cardEntry;

class MediaLibraryTest : public ::testing::Test {
public:
  MediaLibraryTest() {
    // Fills card_ before the library that reads it exists, which is why setCard() checks library_.
    setCard(QStringLiteral("Office"), QStringLiteral("guest"));
    MediaLibraryDeps deps = test::recordingLibraryDeps(scope_, signals_, timers_);
    // These three replace what the helper supplied: the card can change during a test, the active
    // NAS is home_ and other sessions go through ensure().
    deps.card = [this] { return card_; };
    deps.mainClient = [this] { return home_.client; };
    deps.ensureSession = [this](CardNasEntry entry) { return ensure(std::move(entry)); };
    library_ = std::make_unique<MediaLibrary>(std::move(deps));
  }
  ~MediaLibraryTest() override {
    // Destroyed by hand so that the events drained next run without the library but while the
    // fakes, timers and recorded scope still exist.
    library_.reset();
    test::drainEvents();
  }

  QCoro::Task<NasPlaneResult> ensure(CardNasEntry entry) {
    // Noted before the result is known, so ensured_ counts refused sessions too. With sessionOk_
    // false the result is an answer without a client, not an exception.
    ensured_.push_back(entry.name);
    co_return NasPlaneResult{sessionOk_, sessionOk_ ? office_.client : nullptr, std::nullopt};
  }
  void setCard(const QString& officeName, const QString& officeRole) {
    AccountCard card;
    card.nases = {cardEntry(kHome, QStringLiteral("Home"), QStringLiteral("owner")),
                  cardEntry(kOffice, officeName, officeRole)};
    card.activeDeviceId = kHome;
    card_ = card;
    // card_ is already replaced, since the library asks for the card again during this call.
    // Draining the events afterwards lets the session tasks run, so a test can check ensured_
    // straight away.
    if (library_) library_->cardChanged();
    test::drainEvents();
  }
  template <typename T>
  auto run(QCoro::Task<T> task) {
    return test::runTaskVirtual(std::move(task), timers_);
  }
  QStringList rowIds() {
    QStringList out;
    // Builds the controller if there is none yet, which starts its first fetch. While there is no
    // value the result is empty.
    const auto& data = library_->mediaController().data();
    if (data)
      for (const FileEntry& e : data->items) out.append(e.id);
    return out;
  }
  // Lets virtual time pass until the memories are no longer loading.
  bool settled(MediaMemories* memories, qint64 limitMs = 5'000) {
    // Moves on in steps of 500 ms, so the default limit allows ten. The return value tells whether
    // loading ended or the limit was reached.
    for (qint64 waited = 0; waited < limitMs && memories->isLoading(); waited += 500) run(test::pause(timers_, 500));
    return !memories->isLoading();
  }
  // Lets virtual time pass until the media list is no longer loading.
  void settle() {
    MediaController* controller = &library_->mediaController();
    EXPECT_TRUE(run(test::until(
        timers_, [controller] { return !controller->isLoading(); }, 5'000)));
  }

  // Declared ahead of the two NAS devices, whose initialisers use it. The library comes last, as
  // its callbacks refer to the members above.
  test::VirtualTimerSource timers_;
  Nas home_{"127.0.61.1", "nas-home", "h", timers_};
  Nas office_{"127.0.62.1", "nas-office", "o", timers_};
  std::optional<AccountCard> card_;
  bool sessionOk_ = true;
  std::vector<QString> ensured_;
  RealtimeSignals signals_;
  test::RecordedViewerScope scope_;
  std::unique_ptr<MediaLibrary> library_;
};

TEST_F(MediaLibraryTest, TheChosenNasRoutesTheListsAndTheActiveIdFallsBack) {
  library_->mediaController();
  settle();
  EXPECT_EQ(rowIds(), (QStringList{"h0", "h1", "h2"}));

  int effectiveChanges = 0;
  // Connected after the first load, so the count holds just the move from the active NAS to the
  // office.
  QObject::connect(library_.get(), &MediaLibrary::effectiveNasChanged, [&] { ++effectiveChanges; });
  library_->setChosenNasId(kOffice);
  settle();
  EXPECT_EQ(library_->effectiveNasId(), kOffice);
  EXPECT_EQ(effectiveChanges, 1);
  EXPECT_EQ(rowIds(), (QStringList{"o0", "o1", "o2"})) << "the list started over on the chosen NAS";
  // The home NAS is served by the main client and never asks for a session.
  EXPECT_EQ(ensured_, (std::vector<QString>{"Office"}));
  const auto sent = office_.fake.server().requests("GET", kFiles);
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back().header("Authorization"), "Bearer " + office_.token) << "the NAS's own bearer";

  const std::shared_ptr<MediaMetaRepository> meta = library_->mediaMetaRepositoryForNas(kOffice);
  // Each NAS has an item number 2, so a change sent to the wrong device would show up on h2.
  run(meta->setFavourite(QStringLiteral("o2"), true));
  EXPECT_TRUE(fk::mediaItem(office_.fake, "o2")->favourite);
  EXPECT_FALSE(fk::mediaItem(home_.fake, "h2")->favourite);

  // The active NAS's own id, and an id the card does not list, show the active NAS.
  library_->setChosenNasId(kHome);
  EXPECT_EQ(library_->effectiveNasId(), std::nullopt);
  library_->setChosenNasId(QStringLiteral("gone"));
  EXPECT_EQ(library_->effectiveNasId(), std::nullopt);
  // Both choices above started the list over. This waits for the fetch of the last one.
  settle();
  EXPECT_EQ(rowIds(), (QStringList{"h0", "h1", "h2"}));
}

TEST_F(MediaLibraryTest, ARenameRemakesTheSessionAndGuestsAreToldApart) {
  library_->setChosenNasId(kOffice);
  test::drainEvents();
  ASSERT_EQ(ensured_.size(), 1u);
  EXPECT_TRUE(library_->isGuest(kOffice));
  EXPECT_FALSE(library_->isGuest(std::nullopt)) << "the owner of the active NAS";
  // The same id under a new name: the session is asked for again although the choice did not
  // change.
  setCard(QStringLiteral("Office 2"), QStringLiteral("guest"));
  EXPECT_EQ(ensured_, (std::vector<QString>{"Office", "Office 2"}));
  setCard(QStringLiteral("Office 2"), QStringLiteral("member"));
  EXPECT_EQ(ensured_.size(), 3u) << "the role is part of the session key";
  EXPECT_FALSE(library_->isGuest(kOffice));
}

TEST_F(MediaLibraryTest, WithoutASessionRepositoriesRefuseAndPictureRequestsFailUnsent) {
  // Set before the choice, because choosing the NAS is what asks for the session.
  sessionOk_ = false;
  library_->setChosenNasId(kOffice);
  test::drainEvents();
  // Caught by hand and not with EXPECT_THROW, so that the error code can be checked as well.
  try {
    library_->galleryRepositoryForNas(kOffice);
    ADD_FAILURE() << "no session: not connected";
  } catch (const ApiException& e) {
    EXPECT_EQ(e.code(), QString::fromLatin1(api_codes::kNotConnected));
  }
  // The session has answered with a refusal, so the gate reports offline and no longer loading.
  EXPECT_TRUE(library_->gate().offline);
  EXPECT_FALSE(library_->gate().loading);

  // Unlike the repositories, a picture target is handed out without a session. It keeps the office
  // id and carries a client that fails on use.
  const MediaImageTarget target = library_->imageTargetFor(kOffice);
  EXPECT_EQ(target.nasId, kOffice);
  ASSERT_TRUE(target.client);
  HttpRequest request;
  request.path = QStringLiteral("/api/v1/files/o0/content");
  EXPECT_THROW(run(target.client->fetch(request)), HttpFailure);
  EXPECT_EQ(office_.fake.server().requests().size(), 0u) << "rejected before it was sent";
  // The refused office session leaves the active NAS alone: its pictures still use the very same
  // main client.
  EXPECT_EQ(library_->imageTargetFor(std::nullopt).client, home_.client);
}

TEST_F(MediaLibraryTest, AFavouriteChangeCarriesItsNasAndListsApplyOnlyTheirOwn) {
  library_->setChosenNasId(kOffice);
  library_->mediaController();
  settle();
  std::vector<std::optional<QString>> posted;
  QObject::connect(&library_->favouriteChanged(), &FavouriteChangedController::changed,
                   [&](const std::shared_ptr<const FavouriteChange>& c) { posted.push_back(c->nasId); });
  run(library_->mediaController().toggleFavourite(QStringLiteral("o1")));
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0], kOffice);

  // A change for the active NAS (the viewer's, say) is not this list's.
  library_->favouriteChanged().post({QStringLiteral("o0"), true, std::nullopt});
  EXPECT_FALSE(library_->mediaController().data()->items[0].favourite);
  library_->favouriteChanged().post({QStringLiteral("o0"), true, kOffice});
  EXPECT_TRUE(library_->mediaController().data()->items[0].favourite);
}

// The media list of the fake filters by class and shows hidden files only with the
// show-all switch.
TEST_F(MediaLibraryTest, TheTabsAndTheShowAllSwitchReachTheList) {
  // Added before the controller is first used, so its first fetch already meets both entries and
  // has to leave them out.
  fk::putEntry(home_.fake, {.id = "v1", .name = "v1.mp4", .mimeType = "video/mp4"});
  fk::putEntry(home_.fake, {.id = "hid", .name = "hid.jpg", .mimeType = "image/jpeg", .mediaHidden = true});
  MediaController& media = library_->mediaController();
  settle();
  EXPECT_EQ(rowIds(), (QStringList{"h0", "h1", "h2"}));
  run(media.setIncludeAll(true));
  EXPECT_TRUE(rowIds().contains(QStringLiteral("hid")));
  // Showing hidden files does not lift the filter by class: the video stays out of the photos.
  EXPECT_FALSE(rowIds().contains(QStringLiteral("v1")));
  run(media.setTab(MediaClass::videos));
  EXPECT_EQ(rowIds(), QStringList{QStringLiteral("v1")});
  EXPECT_TRUE(media.data()->includeAll) << "the switch is kept across tabs";
}

// Memories: fetched once and kept, again on a NAS choice and on Retry.
TEST_F(MediaLibraryTest, MemoriesAreKeptUntilANasChoiceOrRetry) {
  const test::ZoneGuard zone("Etc/GMT-2");  // UTC+2: 23:30Z on 31 December is 2024 here
  // In 2025 the stored year 2023 gives "2 years ago". Read in the local zone the photo would
  // belong to 2024 and give "1 year ago", so the check tells the two apart.
  timers_.setWallClock(QDateTime(QDate(2025, 6, 1), QTime(12, 0), Qt::UTC));
  MediaMemories* memories = library_->memories();
  EXPECT_TRUE(settled(memories));
  ASSERT_EQ(memories->items().size(), 2);
  const QVariantList items = memories->itemsForQml();
  EXPECT_EQ(items[0].toMap().value(QStringLiteral("yearsAgo")).toString(), QStringLiteral("2 years ago"))
      << "2023 as the NAS wrote it, whatever the local zone makes of 23:30Z";
  EXPECT_EQ(items[1].toMap().value(QStringLiteral("yearsAgo")).toString(), QStringLiteral("1 year ago"));
  EXPECT_EQ(home_.requests("GET", kMemories), 1);

  library_->mediaController();
  settle();
  run(library_->mediaController().refresh());
  EXPECT_EQ(home_.requests("GET", kMemories), 1) << "a refresh of the lists leaves the memories alone";

  library_->setChosenNasId(kOffice);
  // The pointer from before the choice stays good: the library retries the same object and does
  // not make a new one.
  EXPECT_TRUE(settled(memories));
  EXPECT_EQ(office_.requests("GET", kMemories), 1);
  memories->retry();
  EXPECT_TRUE(settled(memories));
  EXPECT_EQ(office_.requests("GET", kMemories), 2);

  // Opening the photo: the scope holds the video too, from the photo's index.
  EXPECT_FALSE(memories->open(QStringLiteral("o0")));
  EXPECT_EQ(scope_.files.size(), 2);
  EXPECT_EQ(scope_.index, 0);
  EXPECT_EQ(scope_.nasId, kOffice);
  EXPECT_TRUE(memories->open(QStringLiteral("o1"))) << "a video opens the video route";
  EXPECT_EQ(scope_.index, 1);
  // An id not in the list starts at the first item. The index was 1 before, so the 0 shows that
  // the scope was set again.
  memories->open(QStringLiteral("missing"));
  EXPECT_EQ(scope_.index, 0);
}

TEST_F(MediaLibraryTest, FailingMemoriesStayLoadingThroughTheRetriesThenFail) {
  fk::Fault fault;
  fault.status = 500;
  fault.body = R"({"error_code":"INTERNAL","message":"boom","request_id":"r1"})";
  // This fault stays until clearFault(), so every retry meets it too.
  home_.fake.server().setFault("GET", kMemories, fault);
  MediaMemories* memories = library_->memories();
  std::vector<bool> loadingSeen;
  QObject::connect(memories, &MediaMemories::changed, [&] { loadingSeen.push_back(memories->isLoading()); });
  // The longer limit leaves room for the waits between the ten retries.
  EXPECT_TRUE(settled(memories, 60'000));
  EXPECT_TRUE(memories->failed());
  EXPECT_EQ(home_.requests("GET", kMemories), 11) << "the first try and ten retries";
  ASSERT_FALSE(loadingSeen.empty());
  // The last change is the final failure, where loading ends. It is taken off so that all the
  // earlier ones can be required to be loading.
  loadingSeen.pop_back();
  for (const bool loading : loadingSeen) EXPECT_TRUE(loading) << "the skeleton stays through the retries";

  // Cleared before retry(), so the new first try succeeds and also takes back the failed state.
  home_.fake.server().clearFault("GET", kMemories);
  memories->retry();
  EXPECT_TRUE(settled(memories));
  EXPECT_FALSE(memories->failed());
  EXPECT_EQ(memories->items().size(), 2);
}

}  // namespace
}  // namespace lk

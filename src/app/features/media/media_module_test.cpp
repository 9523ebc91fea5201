// The media module built alone from fakes of what it takes: two fake NAS devices (the
// active one through the main client, the other through its session), the card, the
// watched services and the open feature's parts.

#include <gtest/gtest.h>

#include <QPointer>

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/api/realtime_signals.h"
#include "core/utils/controller_family.h"
#include "core/utils/shell/notice_queue.h"
#include "fakes/fake_nas.h"
#include "fakes/file_api_routes.h"
#include "fakes/media_routes.h"
#include "features/media/albums/media_albums.h"
#include "features/media/carousel/image_carousel_controller.h"
#include "features/media/favourites/favourites_controller.h"
#include "features/media/folder/folder_media_controller.h"
#include "features/media/gallery/gallery_controller.h"
#include "features/media/gallery/media_folders.h"
#include "features/media/map/media_geo_points.h"
#include "features/media/media_library.h"
#include "features/media/media_library_test_support.h"
#include "features/media/media_module.h"
#include "features/open/local/local_open_registry.h"
#include "features/viewer/viewer_scope.h"
#include "support/test_support.h"
#include "support/virtual_timer_source.h"
#include "support/virtual_wait.h"

namespace lk {
namespace {

namespace fk = fakes;

const QString kHome = test::kHomeNas;
const QString kOffice = test::kOfficeNas;
// Both fake NAS devices have a folder with this id, so the same key must give h0 on one and o0 on
// the other. A list left on the old NAS therefore shows up as wrong items.
const QString kFolder = QStringLiteral("f1");
const std::string kTimeline = "/api/v1/gallery/timeline";
const std::string kFavourites = "/api/v1/favourites";
const std::string kFolders = "/api/v1/media/folders";
const std::string kFolderItems = "/api/v1/media/folders/{id}/items";
const std::string kGeo = "/api/v1/gallery/geo";

// A NAS whose items <prefix>0 and <prefix>1 are favourites and geotagged, the first in
// the media folder f1, the second in a folder of its own (<prefix>f).
struct Nas : test::LibraryTestNas {
  // With prefix "h" this gives h0 in folder f1 at latitude 48 and h1 in folder hf at latitude 49,
  // captured a day apart. The prefix keeps item ids distinct between the two devices, while f1 is
  // shared on purpose.
  Nas(const char* host, const char* id, const std::string& prefix, test::VirtualTimerSource& timers)
      : LibraryTestNas(host, id, timers) {
    fk::installFileApiRoutes(fake);
    fk::putMediaFolder(fake, {.id = "f1", .name = "Camera", .path = "/camera"});
    fk::putMediaFolder(fake, {.id = prefix + "f", .name = "Own", .path = "/own"});
    for (int i = 0; i < 2; ++i) {
      const std::string itemId = prefix + std::to_string(i);
      fk::putEntry(fake, {.id = itemId, .name = itemId + ".jpg", .mimeType = "image/jpeg"});
      fk::putMediaItem(fake, {.id = itemId,
                              .name = itemId + ".jpg",
                              .capturedAt = "2024-06-0" + std::to_string(i + 1) + "T10:00:00Z",
                              .folderId = i == 0 ? "f1" : prefix + "f",
                              .favourite = true,
                              .lat = 48.0 + i,
                              .lon = 11.0});
    }
  }
};

// A watched service: the contexts it was handed and their callbacks, fired on demand.
struct FakeWatch {
  // The returned function keeps a pointer to this object, so the watch must outlive the module it
  // is given to. The two vectors grow together: callbacks[i] belongs to contexts[i].
  std::function<void(QObject*, std::function<void()>)> field() {
    return [this](QObject* context, std::function<void()> changed) {
      contexts.emplace_back(context);
      callbacks.push_back(std::move(changed));
    };
  }
  void fire() {
    for (size_t i = 0; i < callbacks.size(); ++i)
      if (contexts[i]) callbacks[i]();
  }
  std::vector<QPointer<QObject>> contexts;
  std::vector<std::function<void()>> callbacks;
};

// Takes a copy to sort, so expectations do not depend on the order in which a list shows its
// entries.
QStringList sorted(QStringList ids) {
  std::sort(ids.begin(), ids.end());
  return ids;
}

template <typename List>
QStringList itemIds(const List& list) {
  QStringList ids;
  // A list that has no data yet gives no ids, so a polling test simply keeps waiting until the
  // load arrives.
  if (list.data())
    for (const MediaItem& item : list.data()->items) ids.append(item.file.id);
  return sorted(ids);
}

class MediaModuleTest : public ::testing::Test {
public:
  MediaModuleTest() {
    // The card must be in place before a library is made, because the office NAS is known only
    // through it. Its guest role there is what the carousel test checks.
    setCard(QStringLiteral("guest"));
    MediaDeps deps;
    deps.timers = &timers_;
    deps.notices = &notices_;
    deps.realtime = &realtime_;
    deps.card = [this] { return card_; };
    deps.watchCard = cardWatch_.field();
    // The home NAS is the active one and is reached through this client; the office NAS is reached
    // only through ensure().
    deps.mainClient = [this] { return home_.client; };
    deps.watchMainClient = mainClientWatch_.field();
    deps.ensureSession = [this](CardNasEntry entry) { return ensure(std::move(entry)); };
    deps.online = [] { return true; };
    deps.activeProfile = [] { return std::optional<ConnectionProfile>(); };
    deps.transportOffline = [this] { return offline_; };
    deps.watchConnection = connectionWatch_.field();
    deps.p2pAvailable = [] { return false; };
    deps.viewerScope = [this]() -> ViewerScopeController& { return viewer_; };
    deps.localOpenRegistry = [this]() -> LocalOpenRegistry& { return registry_; };
    deps.offlineCopyOf = [this](QString id, QString name) { return offlineCopy(std::move(id), std::move(name)); };
    // A null repository is enough here: the carousel's fetch captures it, and no test calls that
    // fetch.
    deps.filesRepository = [] { return std::shared_ptr<FilesRepository>(); };
    module_ = std::make_unique<MediaModule>(std::move(deps));
  }
  // The watches are released while their families still exist, then the module goes, then pending
  // events are drained while the fake devices and timers it used are still alive. A test that has
  // already reset the module passes through here without effect.
  ~MediaModuleTest() override {
    folderMedia_ = {};
    mediaFolders_ = {};
    module_.reset();
    test::drainEvents();
  }

  // Whatever entry is asked for, the answer is the office NAS's client, which suffices because the
  // card lists no other remote NAS.
  QCoro::Task<NasPlaneResult> ensure(CardNasEntry) { co_return NasPlaneResult{true, office_.client, std::nullopt}; }
  QCoro::Task<std::optional<QString>> offlineCopy(QString id, QString name) {
    offlineAsked_.append(id + QLatin1Char('/') + name);
    co_return QStringLiteral("/copies/") + name;
  }
  // Replaces the card without telling anyone; a test that wants the library to notice must also
  // fire cardWatch_.
  void setCard(const QString& officeRole, bool withOffice = true) {
    AccountCard card;
    card.nases = {test::cardEntry(kHome, QStringLiteral("Home"))};
    if (withOffice) card.nases.append(test::cardEntry(kOffice, QStringLiteral("Office"), officeRole));
    card.activeDeviceId = kHome;
    card_ = card;
  }
  template <typename T>
  auto run(QCoro::Task<T> task) {
    return test::runTaskVirtual(std::move(task), timers_);
  }
  // Returns false when the condition has not come true within the limit, so callers must check the
  // result.
  bool until(std::function<bool()> pred) { return run(test::until(timers_, std::move(pred), 10'000)); }

  // Declared first because the devices and the notice queue take it in their constructors, and so
  // it is also destroyed after them.
  test::VirtualTimerSource timers_;
  Nas home_{"127.0.63.1", "nas-home", "h", timers_};
  Nas office_{"127.0.64.1", "nas-office", "o", timers_};
  std::optional<AccountCard> card_;
  bool offline_ = false;
  QStringList offlineAsked_;
  FakeWatch cardWatch_;
  FakeWatch mainClientWatch_;
  FakeWatch connectionWatch_;
  NoticeQueue notices_{timers_};
  RealtimeSignals realtime_;
  ViewerScopeController viewer_;
  LocalOpenRegistry registry_;
  // Declared after everything it borrows, so it would be destroyed before them even without the
  // explicit reset in the destructor.
  std::unique_ptr<MediaModule> module_;
  ControllerFamily<FolderMediaKey, FolderMediaController>::Watch folderMedia_;
  ControllerFamily<std::optional<MediaClass>, MediaFoldersController>::Watch mediaFolders_;
};

// One list of the module: its ids as it shows them now (made on first read), what it
// holds on each NAS, and the NAS path it reads.
struct ListCase {
  const char* name;
  // The first call makes the list and starts its load; later calls only read it. That lets one
  // function serve both to start a case and to poll it.
  std::function<QStringList(MediaModuleTest&)> ids;
  QStringList home;
  QStringList office;
  std::string path;
};

std::vector<ListCase> listCases() {
  const QStringList homeItems{"h0", "h1"};
  const QStringList officeItems{"o0", "o1"};
  return {
      {"timeline", [](MediaModuleTest& t) { return itemIds(t.module_->galleryController()); }, homeItems, officeItems,
       kTimeline},
      {"favourites", [](MediaModuleTest& t) { return itemIds(t.module_->favouritesController()); }, homeItems,
       officeItems, kFavourites},
      {"folder media",
       [](MediaModuleTest& t) {
         // The watch is kept in the fixture because the family keeps a list only while it is
         // watched. A temporary one would let the list go between polls, and each poll would start
         // anew.
         if (!t.folderMedia_) t.folderMedia_ = t.module_->folderMedia().watch({kFolder, std::nullopt, false});
         return itemIds(*t.folderMedia_.get());
       },
       {"h0"},
       {"o0"},
       kFolderItems},
      {"media folders",
       [](MediaModuleTest& t) {
         // The photos class also brings the timeline into being, since its show-all flag reads the
         // gallery.
         if (!t.mediaFolders_) t.mediaFolders_ = t.module_->mediaFolders().watch(MediaClass::photos);
         QStringList ids;
         if (t.mediaFolders_->folders())
           for (const MediaFolder& folder : *t.mediaFolders_->folders()) ids.append(folder.id);
         return sorted(ids);
       },
       {"f1", "hf"},
       {"f1", "of"},
       kFolders},
      {"geo points",
       [](MediaModuleTest& t) {
         // The accessor returns the same object at each poll, so only the first read makes it.
         QStringList ids;
         for (const MediaItem& item : t.module_->mediaGeoPoints().items()) ids.append(item.file.id);
         return sorted(ids);
       },
       homeItems, officeItems, kGeo},
  };
}

TEST_F(MediaModuleTest, TheListsLoadFromTheNasShownAndStartOverOnAnotherOne) {
  const std::vector<ListCase> cases = listCases();
  // All lists are made before any is waited for, so they are alive together when the NAS changes
  // below.
  for (const ListCase& c : cases) c.ids(*this);
  for (const ListCase& c : cases)
    EXPECT_TRUE(until([&] { return c.ids(*this) == c.home; }))
        << c.name << ": " << c.ids(*this).join(',').toStdString();

  module_->mediaLibrary().setChosenNasId(kOffice);
  for (const ListCase& c : cases) {
    EXPECT_TRUE(until([&] { return c.ids(*this) == c.office; }))
        << c.name << " started over on the chosen NAS: " << c.ids(*this).join(',').toStdString();
    // Right items alone would not show which client fetched them. The last request to each path
    // must carry the office token, which ties the load to the session from ensure() and not to the
    // main client.
    const auto sent = office_.fake.server().requests("GET", c.path);
    ASSERT_FALSE(sent.empty()) << c.name;
    EXPECT_EQ(sent.back().header("Authorization"), "Bearer " + office_.token) << c.name << ": the session's client";
  }

  // Clearing the choice falls back to the active NAS, so the lists must return to the home items
  // although they had loaded them before.
  module_->mediaLibrary().setChosenNasId(std::nullopt);
  for (const ListCase& c : cases)
    EXPECT_TRUE(until([&] { return c.ids(*this) == c.home; })) << c.name << " back on the active NAS";
}

TEST_F(MediaModuleTest, TheLibraryIsMadeOnFirstUseAndFollowsWhatItWatches) {
  // Both calls run before anything exists, so they must find nothing to reload and must not make
  // the library as a side effect.
  module_->reloadMediaListsAfterRecovery();
  module_->invalidateMediaFolders();
  EXPECT_EQ(module_->mediaLibraryIfMade(), nullptr) << "nothing to reload is made";
  EXPECT_TRUE(cardWatch_.contexts.empty());

  MediaLibrary& library = module_->mediaLibrary();
  EXPECT_EQ(module_->mediaLibraryIfMade(), &library);
  module_->galleryController();
  module_->favouritesController();
  // Two controllers have used the library by now, yet each watcher holds one context, so using it
  // again does not register it again.
  for (FakeWatch* watch : {&cardWatch_, &mainClientWatch_, &connectionWatch_}) {
    ASSERT_EQ(watch->contexts.size(), 1u) << "once, when the library was made";
    EXPECT_EQ(watch->contexts[0], &library);
  }

  int gates = 0;
  int targets = 0;
  int effective = 0;
  QObject::connect(&library, &MediaLibrary::gateChanged, [&] { ++gates; });
  QObject::connect(&library, &MediaLibrary::imageTargetChanged, [&] { ++targets; });
  QObject::connect(&library, &MediaLibrary::effectiveNasChanged, [&] { ++effective; });
  // Each watcher is fired alone, so a callback wired to the wrong watcher would leave its counter
  // at zero.
  connectionWatch_.fire();
  EXPECT_EQ(gates, 1);
  mainClientWatch_.fire();
  EXPECT_EQ(targets, 1) << "the pictures follow a rebuilt main client";

  library.setChosenNasId(kOffice);
  EXPECT_EQ(effective, 1);
  // The new card drops the office NAS while it is still chosen. The library then shows no NAS at
  // all instead of falling back to home, and that counts as a second effective change.
  setCard(QStringLiteral("guest"), false);
  cardWatch_.fire();
  EXPECT_EQ(library.effectiveNasId(), std::nullopt) << "the card no longer lists the chosen NAS";
  EXPECT_EQ(effective, 2);
}

TEST_F(MediaModuleTest, OpeningAListItemScopesTheViewersToTheNasShown) {
  // The office NAS is chosen before the favourites exist, so they load from it at once and the
  // scope's NAS id can be told apart from the active one.
  module_->mediaLibrary().setChosenNasId(kOffice);
  FavouritesController& favourites = module_->favouritesController();
  ASSERT_TRUE(until([&] { return itemIds(favourites) == QStringList({"o0", "o1"}); }));
  // Opening an item runs the screen hook set by hookMediaPages(), which passes the list and the
  // NAS shown through the module to viewer_.
  EXPECT_FALSE(favourites.open(QStringLiteral("o1")).isEmpty());
  ASSERT_TRUE(viewer_.scope());
  EXPECT_EQ(viewer_.scope()->nasId, kOffice);
  // Makes sure the index lies inside the list before at() uses it below; an assertion stops the
  // test where at() would abort.
  ASSERT_GT(viewer_.scope()->files.size(), viewer_.scope()->index);
  EXPECT_EQ(viewer_.scope()->files.at(viewer_.scope()->index).id, QStringLiteral("o1"));
}

TEST_F(MediaModuleTest, TheCarouselReadsTheLibraryOfTheFilesNasAndTheGivenServices) {
  // Asked for before any library exists, so this call has to make it; the reference taken next is
  // to the same one.
  ImageCarouselDeps deps = module_->imageCarouselDeps();
  MediaLibrary& library = module_->mediaLibrary();
  EXPECT_EQ(deps.scope, &viewer_);
  EXPECT_EQ(deps.registry, &registry_);
  EXPECT_EQ(deps.favourites, &library.favouriteChanged());
  EXPECT_EQ(deps.notices, &notices_);

  // The write goes to the office NAS while home is the one shown, so it proves that the id passed
  // in decides and not the media section's choice. Home's h0 must stay a favourite.
  run(deps.metaRepositoryFor(kOffice)->setFavourite(QStringLiteral("o0"), false));
  EXPECT_FALSE(fk::mediaItem(office_.fake, "o0")->favourite) << "through the file's NAS's session";
  EXPECT_TRUE(fk::mediaItem(home_.fake, "h0")->favourite);
  // The office card entry has the guest role, while no id means the active NAS, where the account
  // is not a guest.
  EXPECT_TRUE(deps.isGuest(kOffice));
  EXPECT_FALSE(deps.isGuest(std::nullopt));
  EXPECT_EQ(deps.imageTargetFor(std::nullopt).client, home_.client);

  EXPECT_FALSE(deps.offline());
  // Changed after the dependencies were built: the carousel must ask at each call and not keep the
  // value it first saw.
  offline_ = true;
  EXPECT_TRUE(deps.offline());
  EXPECT_EQ(run(deps.offlinePath(QStringLiteral("h0"), QStringLiteral("h0.jpg"))), QStringLiteral("/copies/h0.jpg"));
  EXPECT_EQ(offlineAsked_, QStringList{QStringLiteral("h0/h0.jpg")});
}

TEST_F(MediaModuleTest, ARecoveredSessionReloadsTheListsThatExistOnly) {
  FavouritesController& favourites = module_->favouritesController();
  folderMedia_ = module_->folderMedia().watch({kFolder, std::nullopt, false});
  // No class is given on purpose: a photos row would make the timeline, and the last check of this
  // test needs it absent.
  mediaFolders_ = module_->mediaFolders().watch(std::nullopt);
  // The first loads must be over before the counts are taken, or a late first request would pass
  // for a reload.
  ASSERT_TRUE(until([&] {
    return favourites.holdsData() && folderMedia_->holdsData() && mediaFolders_->folders().has_value() &&
           !mediaFolders_->isLoading();
  }));
  auto count = [this](const std::string& path) { return home_.requests("GET", path); };
  const int favouritesBefore = count(kFavourites);
  const int itemsBefore = count(kFolderItems);
  const int foldersBefore = count(kFolders);

  module_->invalidateMediaFolders();
  // Only the media-folders list fetches again, exactly once; the two counts checked next must not
  // move.
  EXPECT_TRUE(until([&] { return count(kFolders) == foldersBefore + 1 && !mediaFolders_->isLoading(); }));
  EXPECT_EQ(count(kFavourites), favouritesBefore);
  EXPECT_EQ(count(kFolderItems), itemsBefore);

  module_->reloadMediaListsAfterRecovery();
  // Favourites and folder items go up by one. Media folders go up by two from the starting count,
  // one for the earlier invalidation and one for this reload.
  EXPECT_TRUE(until([&] {
    return count(kFavourites) == favouritesBefore + 1 && count(kFolderItems) == itemsBefore + 1 &&
           count(kFolders) == foldersBefore + 2;
  }));
  // Gives queued work a chance to run first, so that a timeline request caused by the reload would
  // be counted.
  test::drainEvents();
  EXPECT_EQ(count(kTimeline), 0) << "the timeline was never made and is not now";
}

TEST_F(MediaModuleTest, TheModuleGoesWhileEveryListWaitsForTheNas) {
  // Every request to the home NAS is held unanswered, so each list made below is still in its
  // first load when the module is destroyed.
  home_.fake.server().setFault("*", "*", fk::Fault{.hold = true});
  MediaLibrary& library = module_->mediaLibrary();
  library.mediaController();
  library.memories();
  module_->galleryController();
  module_->favouritesController();
  module_->mediaAlbums().list();
  module_->mediaGeoPoints();
  folderMedia_ = module_->folderMedia().watch({kFolder, std::nullopt, false});
  mediaFolders_ = module_->mediaFolders().watch(MediaClass::photos);
  // The client sends six at a time to a host; the others wait in it.
  ASSERT_TRUE(test::waitUntil([&] { return home_.fake.server().requests().size() >= 6; }));

  // The watches are still held here and the requests are still open. `library` dangles from this
  // line on.
  module_.reset();
  EXPECT_FALSE(folderMedia_) << "the watch outlived its family";
  // The held answers are let go only now, so they arrive after their lists are gone. The pause and
  // the drain let those late replies and any timers run; the test passes if none of them touches a
  // destroyed object.
  home_.fake.server().release("*", "*");
  run(test::pause(timers_, 5'000));
  test::drainEvents();
}

}  // namespace
}  // namespace lk

/*
 * Drives the image carousel controller against two fake NASes on virtual time: the active one,
 * meant by a missing NAS id, and "nas-b", reached by its id. A test puts a list of files into the
 * shared scope, opens the controller on one id and reads its state, its page sources and the
 * requests the fakes counted. An id outside the scope is fetched from the active NAS first, so
 * those tests wait for the loading to end. Favourite presses are checked in four places: the
 * screen, the scope, the posted changes and the notices.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <memory>
#include <string>

#include "core/api/api_exception.h"
#include "core/utils/shell/notice_queue.h"
#include "fakes/fake_nas.h"
#include "fakes/file_api_routes.h"
#include "fakes/media_routes.h"
#include "features/files/files_repository.h"
#include "features/media/carousel/image_carousel_controller.h"
#include "features/media/media_test_nas.h"
#include "features/viewer/viewer_error.h"
#include "support/nas_test_client.h"
#include "support/test_support.h"
#include "support/virtual_timer_source.h"
#include "support/virtual_wait.h"

namespace lk {
namespace {

namespace fk = fakes;

const std::string kFavourite = "/api/v1/favourites/{id}";
const QString kOther = QStringLiteral("nas-b");

// A NAS with image files <prefix>0 … and its own signed-in client.
struct Nas : test::MediaTestNas {
  // Each file is registered twice under one id, as a file entry with content and as a media item,
  // because the tests read entries through the files route and favourites through the media item.
  Nas(int files, const std::string& prefix, test::VirtualTimerSource& timers) : MediaTestNas(timers) {
    for (int i = 0; i < files; ++i) {
      fk::FakeEntry e = test::imageFile(prefix, i);
      // The size matches the three bytes of "jpg" stored as the content.
      e.sizeBytes = 3;
      fk::putEntry(fake, e, std::string("jpg"));
      fk::putMediaItem(fake, {.id = e.id, .name = e.name});
    }
  }
  int requests(const char* method, const std::string& path) const { return fake.server().requestCount(method, path); }
};

// The name is the id plus ".jpg", so "b2" gives the title "b2.jpg" that the tests expect.
FileEntry fileNamed(const QString& id, bool favourite = false) {
  FileEntry file;
  file.id = id;
  file.name = id + QStringLiteral(".jpg");
  file.mimeType = QStringLiteral("image/jpeg");
  file.favourite = favourite;
  return file;
}

// filesOf("b", 3) gives b0, b1 and b2, ids that the second NAS also holds, so a favourite request
// for them finds its item.
QList<FileEntry> filesOf(const char* prefix, int count) {
  QList<FileEntry> files;
  for (int i = 0; i < count; ++i) files << fileNamed(QString::fromLatin1(prefix) + QString::number(i));
  return files;
}

fk::Fault refused(int status) { return test::refusedWith(status, "PERMISSION_DENIED"); }

// The active NAS "a" and a second NAS of the account, "nas-b", reached through a
// session client of its own; a scope controller and the favourite signal as the
// graph holds them.
class ImageCarouselTest : public ::testing::Test {
protected:
  // The active NAS holds a0 to a2 and the other b0 to b4, so an id alone tells which NAS should
  // have been asked. The changes are copied into posted_ in the order they arrive.
  void SetUp() override {
    active_ = std::make_unique<Nas>(3, "a", timers_);
    other_ = std::make_unique<Nas>(5, "b", timers_);
    files_ = std::make_unique<FilesRepository>([this] { return active_->client; }, nullptr, timers_);
    QObject::connect(&favourites_, &FavouriteChangedController::changed,
                     [this](const std::shared_ptr<const FavouriteChange>& change) { posted_ << *change; });
  }

  // No id means the active NAS. Null comes back for an unknown id, and for "nas-b" while
  // otherConnected_ is false.
  std::shared_ptr<HttpClient> clientOf(const std::optional<QString>& nasId) {
    if (!nasId) return active_->client;
    if (*nasId == kOther && otherConnected_) return other_->client;
    return nullptr;
  }

  // The callbacks read the fixture's fields when they are called, so a test can change offline_ or
  // guestOn_ after the controller was made. They capture the fixture itself, so a controller must
  // not outlive it.
  ImageCarouselDeps deps() {
    ImageCarouselDeps d;
    d.scope = &scope_;
    d.fetch = [this](QString id, std::optional<QString> nasId) { return files_->get(std::move(id), std::move(nasId)); };
    d.metaRepositoryFor = [this](const std::optional<QString>& nasId) {
      std::shared_ptr<HttpClient> client = clientOf(nasId);
      // A missing session fails here by a throw, before a repository exists and so before a
      // request can be sent.
      if (!client)
        throw ApiException(QString::fromLatin1(api_codes::kNotConnected),
                           QString::fromLatin1(api_codes::kNotConnectedMessage));
      return std::make_shared<MediaMetaRepository>(client);
    };
    d.imageTargetFor = [this](const std::optional<QString>& nasId) { return MediaImageTarget{clientOf(nasId), nasId}; };
    // The active NAS, which has no id here, never counts as a guest's.
    d.isGuest = [this](const std::optional<QString>& nasId) { return nasId && guestOn_.contains(*nasId); };
    d.offline = [this] { return offline_; };
    d.offlinePath = [this](QString id, QString name) { return offlineCopy(std::move(id), std::move(name)); };
    d.favourites = &favourites_;
    d.notices = &notices_;
    return d;
  }
  // Counts the lookup before it can fail, so misses count too. The 10 ms of virtual sleep let a
  // test see a page as pending before its answer comes.
  QCoro::Task<std::optional<QString>> offlineCopy(QString id, QString name) {
    ++offlineLookups_;
    co_await timers_.sleep(10);
    if (!offlineCopies_.contains(id)) throw NotAvailableOfflineException(name.toStdString());
    co_return offlineCopies_.value(id);
  }

  // Runs the events that are due but does not wait for a fetch: a file from the scope is ready on
  // return, another is still loading.
  std::unique_ptr<ImageCarouselController> open(const QString& id) {
    auto screen = std::make_unique<ImageCarouselController>(id, deps());
    test::drainEvents();
    return screen;
  }
  template <typename T>
  auto run(QCoro::Task<T> task) {
    return test::runTaskVirtual(std::move(task), timers_);
  }
  // Moves virtual time on by 1 ms, then waits for the mode to leave "loading", whether for the
  // carousel or for an error. Callers assert the result before they read the state.
  bool settles(ImageCarouselController& screen) {
    run(test::pause(timers_, 1));
    return test::waitUntil([&] { return screen.state().mode != QLatin1String("loading"); });
  }
  // Reads the shared scope and not the screen, so it still works after the screen is destroyed. A
  // scope must have been set; an id that is not in it gives false as well.
  bool favouriteInScope(const QString& id) const {
    for (const FileEntry& file : scope_.scope()->files)
      if (file.id == id) return file.favourite;
    return false;
  }

  // Declared first because the members below use it: it is built before them and destroyed after
  // them.
  test::VirtualTimerSource timers_;
  std::unique_ptr<Nas> active_;
  std::unique_ptr<Nas> other_;
  std::unique_ptr<FilesRepository> files_;
  ViewerScopeController scope_;
  FavouriteChangedController favourites_;
  NoticeQueue notices_{timers_};
  QList<FavouriteChange> posted_;
  QSet<QString> guestOn_;
  // When false, clientOf has no client for "nas-b", although its server still runs and counts
  // requests.
  bool otherConnected_ = true;
  bool offline_ = false;
  QHash<QString, QString> offlineCopies_;
  int offlineLookups_ = 0;
};

TEST_F(ImageCarouselTest, AScopeOfFiveOpensOnTheThirdAndTheTitleFollowsThePager) {
  scope_.set(filesOf("b", 5), 2, kOther);
  auto screen = open(QStringLiteral("b2"));
  const ImageCarouselState& s = screen->state();
  EXPECT_EQ(s.mode, QStringLiteral("carousel"));
  EXPECT_EQ(s.count(), 5);
  EXPECT_EQ(s.initialIndex, 2);
  EXPECT_EQ(s.title, QStringLiteral("b2.jpg"));
  screen->setCurrentIndex(3);
  EXPECT_EQ(screen->state().title, QStringLiteral("b3.jpg"));
  // A shorter list that still holds the file: the index is clamped, the first page stays.
  scope_.set(filesOf("b", 3), 0, kOther);
  // Index 3 does not exist in a list of three and becomes 2. The index 0 passed with the new scope
  // does not move the pager.
  EXPECT_EQ(screen->state().currentIndex, 2);
  EXPECT_EQ(screen->state().initialIndex, 2);
  EXPECT_EQ(screen->state().title, QStringLiteral("b2.jpg"));
  EXPECT_EQ(other_->requests("GET", "/api/v1/files/b2"), 0);  // the scope answered
}

// A scope of a timeline holds videos and other files too: the pages are its pictures.
TEST_F(ImageCarouselTest, ItPagesOnlyThroughThePicturesOfTheScope) {
  FileEntry clip = fileNamed(QStringLiteral("v0"));
  clip.name = QStringLiteral("clip.mp4");
  clip.mimeType = QStringLiteral("video/mp4");
  FileEntry heic = fileNamed(QStringLiteral("b1"));
  heic.name = QStringLiteral("b1.heic");
  heic.mimeType = QStringLiteral("image/heic");
  FileEntry report = fileNamed(QStringLiteral("d0"));
  report.name = QStringLiteral("report.pdf");
  report.mimeType = QStringLiteral("application/pdf");
  scope_.set({fileNamed(QStringLiteral("b0")), clip, heic, report, fileNamed(QStringLiteral("b2"))}, 2, kOther);
  auto screen = open(QStringLiteral("b1"));
  const ImageCarouselState& s = screen->state();
  EXPECT_EQ(s.mode, QStringLiteral("carousel"));
  ASSERT_EQ(s.count(), 3);
  EXPECT_EQ(s.files[0].id, QStringLiteral("b0"));
  EXPECT_EQ(s.files[2].id, QStringLiteral("b2"));
  // b1 stands at 2 in the scope but at 1 among the pictures b0, b1 and b2, because the clip before
  // it is left out.
  EXPECT_EQ(s.initialIndex, 1);
  EXPECT_EQ(s.title, QStringLiteral("b1.heic"));
  screen->setCurrentIndex(2);
  EXPECT_EQ(screen->state().title, QStringLiteral("b2.jpg"));
}

// The scope names "nas-b", yet an id it does not hold is asked of the active NAS, once, and the
// scope's other files do not become pages.
TEST_F(ImageCarouselTest, AnIdOutsideTheScopeLoadsOnePageFromTheActiveNas) {
  scope_.set(filesOf("b", 5), 0, kOther);
  auto screen = open(QStringLiteral("a1"));
  EXPECT_EQ(screen->state().mode, QStringLiteral("loading"));
  EXPECT_TRUE(screen->state().title.isEmpty());
  ASSERT_TRUE(settles(*screen));
  EXPECT_EQ(screen->state().mode, QStringLiteral("carousel"));
  ASSERT_EQ(screen->state().count(), 1);
  EXPECT_EQ(screen->state().title, QStringLiteral("a1.jpg"));
  EXPECT_EQ(active_->requests("GET", "/api/v1/files/a1"), 1);
  EXPECT_EQ(other_->requests("GET", "/api/v1/files/a1"), 0);
}

// No scope is set, so both ids have to be loaded. An id the NAS does not know and one starting
// with "local:" end in the same mode but with different titles.
TEST_F(ImageCarouselTest, AnEntryThatCannotBeHadShowsTheViewerErrorWithoutRetry) {
  const struct {
    const char* id;
    const char* title;
  } cases[] = {
      {"missing", "File not found"},
      {"local:00ff", "Could not open this file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    auto screen = open(QString::fromLatin1(c.id));
    ASSERT_TRUE(settles(*screen));
    EXPECT_EQ(screen->state().mode, QStringLiteral("error"));
    EXPECT_EQ(screen->state().errorTitle, QString::fromLatin1(c.title));
    EXPECT_TRUE(screen->state().title.isEmpty());
  }
}

// The index picks both the scope's position and the file opened: 0 is a plain file, 1 the
// favourite, 2 the one with a local source. The last case shows that a local source outranks the
// guest rule.
TEST_F(ImageCarouselTest, TheHeartDependsOnTheFileShown) {
  QList<FileEntry> files = filesOf("b", 3);
  files[1].favourite = true;
  QHash<QString, LocalSource> local;
  local.insert(QStringLiteral("b2"), LocalSource{QStringLiteral("/tmp/b2.jpg"), {}, {}});
  const struct {
    const char* name;
    int index;
    bool guest;
    const char* action;
    bool favourite;
  } cases[] = {
      {"a member's file", 0, false, "toggle", false},
      {"a member's favourite", 1, false, "toggle", true},
      {"a guest's favourite", 1, true, "guest", true},
      {"a local file, even for a guest", 2, true, "none", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Set before the controller is opened, since the action is read straight after.
    guestOn_ = c.guest ? QSet<QString>{kOther} : QSet<QString>{};
    scope_.set(files, c.index, kOther, local);
    auto screen = open(files[c.index].id);
    EXPECT_EQ(screen->state().action, QString::fromLatin1(c.action));
    EXPECT_EQ(screen->state().favourite, c.favourite);
  }
  // A guest's heart does nothing.
  guestOn_ = {kOther};
  scope_.set(files, 0, kOther);
  auto screen = open(QStringLiteral("b0"));
  screen->toggleFavourite();
  test::drainEvents();
  // Neither the scope nor the server may change: the press must stop before the change that is
  // otherwise applied at once.
  EXPECT_FALSE(favouriteInScope(QStringLiteral("b0")));
  EXPECT_EQ(other_->requests("PUT", "/api/v1/favourites/b0"), 0);
}

TEST_F(ImageCarouselTest, TheHeartMarksThenUnmarksAtTheScopesNasWithItsOwnBearer) {
  scope_.set(filesOf("b", 5), 2, kOther);
  auto screen = open(QStringLiteral("b2"));
  // Awaits the toggle itself, so the request is finished when the counts are read.
  run(screen->toggleFavouriteOf(screen->state().files.at(2)));
  EXPECT_EQ(other_->requests("PUT", "/api/v1/favourites/b2"), 1);
  EXPECT_TRUE(fk::mediaItem(other_->fake, "b2")->favourite);  // the bearer was good
  EXPECT_TRUE(favouriteInScope(QStringLiteral("b2")));
  EXPECT_TRUE(screen->state().favourite);
  EXPECT_EQ(scope_.scope()->nasId, kOther);
  ASSERT_EQ(posted_.size(), 1);
  EXPECT_TRUE(posted_[0].favourite);
  EXPECT_EQ(posted_[0].nasId, kOther);

  // The entry is taken from the state again, after the first press has changed it. This second
  // press has to send DELETE where the first sent PUT.
  run(screen->toggleFavouriteOf(screen->state().files.at(2)));
  EXPECT_EQ(other_->requests("DELETE", "/api/v1/favourites/b2"), 1);
  EXPECT_FALSE(fk::mediaItem(other_->fake, "b2")->favourite);
  EXPECT_FALSE(favouriteInScope(QStringLiteral("b2")));
  ASSERT_EQ(posted_.size(), 2);
  EXPECT_FALSE(posted_[1].favourite);
  EXPECT_EQ(active_->fake.server().requestCount("*", "*"), 0);  // nothing went to the active NAS
}

TEST_F(ImageCarouselTest, ASecondPressWhileOneIsInFlightIsIgnored) {
  scope_.set(filesOf("b", 5), 2, kOther);
  auto screen = open(QStringLiteral("b2"));
  // The held answer keeps the first press in flight for as long as the test needs.
  other_->fake.server().setFault("PUT", kFavourite, {.hold = true, .times = 1});
  screen->toggleFavourite();
  // Waits until the request has reached the server, so that the second press surely falls between
  // request and answer.
  ASSERT_TRUE(test::waitUntil([&] { return other_->fake.server().requestCount("PUT", kFavourite) >= 1; }));
  EXPECT_TRUE(screen->inFlight(QStringLiteral("b2")));
  EXPECT_TRUE(screen->state().favourite);  // applied at once
  screen->toggleFavourite();
  test::drainEvents();
  EXPECT_TRUE(screen->state().favourite);
  other_->fake.server().release("PUT", kFavourite);
  run(test::until(
      timers_, [&] { return !screen->inFlight(QStringLiteral("b2")); }, 1000));
  // Counts every method, so a DELETE sent by the second press would show up as well as a second
  // PUT.
  EXPECT_EQ(other_->fake.server().requestCount("*", "/api/v1/favourites/b2"), 1);
  EXPECT_TRUE(favouriteInScope(QStringLiteral("b2")));
  EXPECT_EQ(posted_.size(), 1);
}

TEST_F(ImageCarouselTest, ARefusalRevertsAndShowsTheSnackBarForFourSeconds) {
  scope_.set(filesOf("b", 5), 2, kOther);
  auto screen = open(QStringLiteral("b2"));
  // An older notice is put up first to show that the failure replaces it instead of queueing
  // behind it.
  notices_.showText(QStringLiteral("Moved to trash"));
  other_->fake.server().setFault("PUT", kFavourite, refused(403));
  screen->toggleFavourite();
  // Real time only: the snack bar's 4 s are virtual.
  ASSERT_TRUE(test::waitUntil([&] { return notices_.message() == QString::fromLatin1(kFavouriteFailedText); }));
  EXPECT_FALSE(screen->inFlight(QStringLiteral("b2")));
  EXPECT_FALSE(favouriteInScope(QStringLiteral("b2")));
  EXPECT_FALSE(screen->state().favourite);
  // A change is posted only after the NAS accepted it, so a refusal leaves the list empty.
  EXPECT_TRUE(posted_.isEmpty());
  EXPECT_EQ(notices_.queued(), 0);  // the notice before it went
  // At 3999 ms the notice still stands; one more millisecond makes the full 4000 and takes it
  // away.
  timers_.advance(3999);
  EXPECT_TRUE(notices_.showing());
  timers_.advance(1);
  EXPECT_FALSE(notices_.showing());
}

TEST_F(ImageCarouselTest, ARefusalAfterTheScreenWentLeavesTheScopeChanged) {
  scope_.set(filesOf("b", 5), 2, kOther);
  auto screen = open(QStringLiteral("b2"));
  fk::Fault held = refused(403);
  held.hold = true;
  other_->fake.server().setFault("PUT", kFavourite, held);
  screen->toggleFavourite();
  ASSERT_TRUE(test::waitUntil([&] { return other_->fake.server().requestCount("PUT", kFavourite) >= 1; }));
  // The screen must go before the answer is released, otherwise it would still be there to revert
  // the change.
  screen.reset();
  other_->fake.server().release("PUT", kFavourite);
  run(test::pause(timers_, 100));
  test::drainEvents();
  // The mark applied at the press stays in the scope although the NAS refused it, because the
  // revert belongs to the screen. Nothing is posted either.
  EXPECT_TRUE(favouriteInScope(QStringLiteral("b2")));
  EXPECT_TRUE(posted_.isEmpty());
}

// The file was fetched from the active NAS, so the new scope holds it alone, at index 0 and
// without a NAS id. The five files of "nas-b" are replaced, and the page stays as it was.
TEST_F(ImageCarouselTest, ToggleOutsideTheScopeSetsTheScopeToThatFileAlone) {
  scope_.set(filesOf("b", 5), 1, kOther);
  auto screen = open(QStringLiteral("a1"));
  ASSERT_TRUE(settles(*screen));
  run(screen->toggleFavouriteOf(screen->state().files.at(0)));
  ASSERT_EQ(scope_.scope()->files.size(), 1);
  EXPECT_EQ(scope_.scope()->files[0].id, QStringLiteral("a1"));
  EXPECT_TRUE(scope_.scope()->files[0].favourite);
  EXPECT_EQ(scope_.scope()->index, 0);
  EXPECT_FALSE(scope_.scope()->nasId.has_value());
  EXPECT_EQ(active_->requests("PUT", "/api/v1/favourites/a1"), 1);
  EXPECT_EQ(screen->state().mode, QStringLiteral("carousel"));
  EXPECT_EQ(screen->state().title, QStringLiteral("a1.jpg"));
  EXPECT_TRUE(screen->state().favourite);
  EXPECT_EQ(active_->requests("GET", "/api/v1/files/a1"), 1);  // the scope answers now
}

// The screen opens without a session because the scope already holds the file. The press then
// fails when the repository is asked for, so the mark is gone again and no request was made.
TEST_F(ImageCarouselTest, ANasWithoutASessionChangesNothingAndShowsTheSnackBar) {
  otherConnected_ = false;
  scope_.set(filesOf("b", 5), 2, kOther);
  auto screen = open(QStringLiteral("b2"));
  screen->toggleFavourite();
  test::drainEvents();
  EXPECT_FALSE(screen->inFlight(QStringLiteral("b2")));
  EXPECT_FALSE(favouriteInScope(QStringLiteral("b2")));
  EXPECT_EQ(notices_.message(), QString::fromLatin1(kFavouriteFailedText));
  EXPECT_EQ(other_->fake.server().requestCount("*", "*"), 0);
}

TEST_F(ImageCarouselTest, APageDecidesItsSourceOnceWhenFirstShown) {
  QTemporaryDir dir;
  // Only the path matters here; no file is written to it.
  const QString copy = dir.filePath(QStringLiteral("b1.jpg"));
  QHash<QString, LocalSource> local;
  local.insert(QStringLiteral("b0"), LocalSource{QStringLiteral("/home/ada/b0.jpg"), {}, {}});
  scope_.set(filesOf("b", 4), 1, kOther, local);
  offlineCopies_.insert(QStringLiteral("b1"), copy);
  auto screen = open(QStringLiteral("b1"));

  CarouselPageSource* localPage = screen->pageAt(0);
  EXPECT_EQ(localPage->kind(), QStringLiteral("local"));
  EXPECT_EQ(localPage->localFile(), QStringLiteral("/home/ada/b0.jpg"));

  // Set after page 0 was decided, so the change can only affect pages asked for from now on.
  offline_ = true;
  CarouselPageSource* copied = screen->pageAt(1);
  EXPECT_EQ(copied->kind(), QStringLiteral("pending"));
  run(test::until(
      timers_, [&] { return copied->kind() != QLatin1String("pending"); }, 1000));
  EXPECT_EQ(copied->kind(), QStringLiteral("local"));
  EXPECT_EQ(copied->localFile(), copy);
  // b2 has no entry in offlineCopies_, so its lookup throws and the page turns from pending to an
  // error.
  CarouselPageSource* notKept = screen->pageAt(2);
  run(test::until(
      timers_, [&] { return notKept->kind() != QLatin1String("pending"); }, 1000));
  EXPECT_EQ(notKept->kind(), QStringLiteral("error"));
  EXPECT_EQ(notKept->errorTitle(), QStringLiteral("Not available offline"));

  // Back online: the pages made offline stay as they were, without asking again.
  offline_ = false;
  // The same pointer is expected, not merely an equal source: a page is made once and then handed
  // out again.
  EXPECT_EQ(screen->pageAt(1), copied);
  EXPECT_EQ(screen->pageAt(2), notKept);
  // One lookup each for b1 and b2. The local page needed none, and asking again for the other two
  // added none.
  EXPECT_EQ(offlineLookups_, 2);
  // Page 3 was not asked for while offline, so it is decided now and points to the NAS of the
  // scope.
  CarouselPageSource* online = screen->pageAt(3);
  EXPECT_EQ(online->kind(), QStringLiteral("nas"));
  EXPECT_EQ(online->path(), QStringLiteral("/api/v1/files/b3/content"));
  EXPECT_EQ(online->cacheScope(), kOther);
  EXPECT_EQ(online->httpClient(), other_->client);

  // A favourite change rebuilds the list; the pages keep their sources.
  run(screen->toggleFavouriteOf(screen->state().files.at(3)));
  EXPECT_EQ(screen->pageAt(3), online);
  EXPECT_EQ(screen->pageAt(1), copied);
  // Deciding a source only names the path and the client; no content was downloaded in the whole
  // test.
  EXPECT_EQ(other_->fake.server().requestCount("GET", "*"), 0);
}

}  // namespace
}  // namespace lk

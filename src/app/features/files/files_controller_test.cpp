/*
 * Drives a FilesController against a fake NAS over HTTP and checks the state, cache, offline queue
 * and request counts that come out of it. The fixture wires the controller to a repository,
 * uploader, cache and queue that all share one virtual timer source, so waits are stepped through
 * by advancing it. A test either runs a task to its end, or starts it, waits until the fake server
 * holds its request, changes something and then releases the answer. Faults on the server supply
 * the refusals and failures, and counts per route show whether a request was sent. Two stand-alone
 * tests cover the locked encryption and the browse cache without the fixture.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QJsonObject>
#include <QTemporaryDir>

#include <memory>
#include <string>
#include <vector>

#include "core/api/realtime_dispatcher.h"
#include "core/api/realtime_signals.h"
#include "fakes/fake_nas.h"
#include "fakes/file_api_routes.h"
#include "fakes/upload_routes.h"
#include "features/files/drive_browse_cache.h"
#include "features/files/files_controller.h"
#include "core/utils/shell/notice_queue.h"
#include "features/files/files_encryption.h"
#include "features/files/files_notice_host.h"
#include "features/files/files_repository.h"
#include "core/utils/pending.h"
#include "features/files/upload/uploader.h"
#include "support/nas_test_client.h"
#include "support/test_support.h"
#include "support/virtual_timer_source.h"

namespace lk {
namespace {

using nlohmann::json;
using test::VirtualTimerSource;

// Adds an entry to a fake NAS's file tree.
void put(fakes::FakeNas& nas, const std::string& id, const std::string& name, const std::string& parent,
         bool folder = false, nlohmann::json capabilities = {}) {
  fakes::FakeEntry entry;
  entry.id = id;
  entry.name = name;
  entry.parentId = parent;
  entry.isDir = folder;
  // Left at its default this is a JSON null; tests pass an object with can_write set to false to
  // get a read-only folder.
  entry.capabilities = std::move(capabilities);
  fakes::putEntry(nas, std::move(entry));
}

// Changes the name on the server only, so a test can tell a fresh answer from a cached one by the
// name it shows. The id must already exist, because the looked-up entry is dereferenced directly.
void rename(fakes::FakeNas& nas, const std::string& id, const std::string& name) {
  fakes::FakeEntry entry = *fakes::entryOf(nas, id);
  entry.name = name;
  fakes::putEntry(nas, std::move(entry));
}

// Names holding "sealed" count as encrypted: unsealing marks them "open:", and while
// locked they read as the placeholders.
class FakeEncryption final : public FilesEncryption {
public:
  // Setting this directly changes the lock without a signal, which suits a test that needs it open
  // before any load. setUnlocked is the way to make the controller react.
  bool open = false;
  std::vector<QString> parents;  // "-" for none, per decoration
  bool unlocked() const override { return open; }
  // Emits even when the value stays the same, and only after the new value is stored, so a
  // listener that asks unlocked() gets the new answer.
  void setUnlocked(bool value) {
    open = value;
    emit unlockedChanged();
  }
  // Decides by the name alone and works on its own copy of the list. While open it returns the
  // entries untouched; after a lock, names that decorate had already turned into "open:" ones fall
  // back to the placeholders too.
  QList<FileEntry> hideIfLocked(QList<FileEntry> entries) const override {
    if (open) return entries;
    for (FileEntry& entry : entries)
      if (entry.name.contains(QLatin1String("sealed")) || entry.name.startsWith(QLatin1String("open:")))
        entry.name = QString::fromLatin1(entry.isFolder() ? kLockedFolderName : kLockedFileName);
    return entries;
  }
  // The parent is recorded before the lock is looked at, so tests can see which folder was passed
  // in either state. While open, "a-sealed" becomes "open:a-sealed"; since that still holds
  // "sealed", decorating the same entry twice would add the prefix twice, so the names given must
  // be the server's.
  QCoro::Task<QList<FileEntry>> decorate(std::optional<FileEntry> parent, QList<FileEntry> entries) override {
    parents.push_back(parent ? parent->id : QStringLiteral("-"));
    if (!open) co_return hideIfLocked(std::move(entries));
    for (FileEntry& entry : entries)
      if (entry.name.contains(QLatin1String("sealed"))) entry.name = QStringLiteral("open:") + entry.name;
    co_return entries;
  }
};

// Keeps the order of the entries, so comparing the result checks the order as well as the names.
QStringList namesOf(const QList<FileEntry>& entries) {
  QStringList names;
  for (const FileEntry& e : entries) names << e.name;
  return names;
}

// As a drive id this opens the NAS's default drive, whose top folder has the id "root" in these
// tests; as the NAS argument of openDrive it means the active one.
const std::optional<QString> kNone;

// Holds one controller and two fake servers: nas answers as the active "nas-a", other is reached
// as "nas-b". The callbacks given to the controller read the fixture's members when they are
// called, so a test can change activeDevice, offline or picks halfway and the next question gets
// the new value. Members are destroyed in reverse order of declaration, which is why the timers
// come first and the controller last.
class FilesControllerTest : public ::testing::Test {
public:
  void SetUp() override {
    // The order of this loop fixes the indexes used below: clients[0] talks to nas and clients[1]
    // to other.
    for (fakes::FakeNas* n : {&nas, &other}) {
      fakes::installFileApiRoutes(*n);
      const auto user = n->addUser("owner@example.test", "Owner", "owner");
      clients.push_back(test::nasTestClient(n->baseUrl(), n->signIn(user.id).accessToken, timers));
    }
    FilesRepository::Options options;
    // Only "nas-b" has a session of its own; for other ids the answer is a null client.
    options.sessionDio = [this](const QString& nasId) -> std::shared_ptr<HttpClient> {
      return nasId == QLatin1String("nas-b") ? clients[1] : nullptr;
    };
    fakes::installUploadRoutes(nas);
    // Captured by value below, so the repository and uploader keep talking to nas even after a
    // test sets activeDevice to "nas-b". Only the reported id changes, which is what the test
    // about a change of the active NAS relies on.
    std::shared_ptr<HttpClient> active = clients[0];
    uploader = std::make_unique<Uploader>([active] { return active; }, nullptr, [] { return false; },
                                          [] { return neverOnline(); }, timers);
    repository = std::make_shared<FilesRepository>(
        [active] { return active; }, [this](const std::optional<QString>&) -> Uploader& { return *uploader; }, timers,
        std::move(options));
    // The callbacks and pointers refer to members of the fixture, so the controller must be gone
    // before those members are.
    controller = std::make_unique<FilesController>(FilesController::Deps{
        .repository = [this] { return repository; },
        .cache = &cache,
        .encryption = &encryption,
        .activeDeviceId = [this] { return activeDevice; },
        .timers = &timers,
        .uploaderFor = [this](const QString&) -> Uploader& { return *uploader; },
        .pickFiles = [this] { return pickedPaths(picks); },
        .offlineQueue = [this] { return &queue; },
        .offline = [this] { return offline; },
        .discardLocalTrash = [this](const QSet<QString>& ids) { discarded.unite(ids); },
        .reloadSharing = [this] { ++sharingReloads; },
    });
    // Lets events dispatched by a test reach the controller in the way realtime messages do. The
    // dispatcher gets a bare pointer, so it has to be cleared before the controller is destroyed.
    dispatcher.setFilesBrowser(controller.get());
  }
  // The order matters: the dispatcher drops its pointer first, then requests still held are
  // released so that none is left waiting, then the controller goes before the uploader it refers
  // to, and the clients are closed last. Only nas needs the release, because no test sets a fault
  // on other.
  void TearDown() override {
    dispatcher.setFilesBrowser(nullptr);
    nas.server().release("*", "*");
    controller.reset();
    uploader.reset();
    for (const auto& client : clients) client->close();
  }

  void run(QCoro::Task<void> task) { test::runTaskVirtual(std::move(task), timers); }
  // Nothing ever resolves this Pending, so a task that awaits it stays suspended.
  static QCoro::Task<void> neverOnline() {
    std::shared_ptr<Pending<>> never = Pending<>::create();
    co_await *never;
  }
  // Takes the list by value so that the coroutine frame owns its copy and does not depend on picks
  // while it is suspended.
  static QCoro::Task<QStringList> pickedPaths(QStringList paths) { co_return paths; }
  // The route goes offline and comes back: the queue replays.
  void reconnect() {
    // The default state goes in first so that the queue sees a change from no route to a LAN
    // route. The replay is then run to its end, and draining the events afterwards lets its
    // results reach the controller before the test looks.
    NasConnectionState state;
    queue.onConnectionState(state);
    state.transport = ConnTransport::lan;
    state.baseUrl = QStringLiteral("http://127.0.0.1:7070");
    queue.onConnectionState(state);
    run(queue.replayInProgress());
    test::drainEvents();
  }
  // With the default of -1 the fault stays in force until clearFaults, so several calls in a row
  // meet it; 1 fails a single request.
  static fakes::Fault answer(int status, const char* code, int times = -1) {
    fakes::Fault f;
    f.status = status;
    // The code is put into the JSON unescaped, so it must be a plain identifier:
    // "CONFLICT_NAME_EXISTS" gives an object with that error_code and the message "no".
    f.body = std::string(R"({"error_code":")") + code + R"(","message":"no"})";
    f.times = times;
    return f;
  }
  // Returns a set so that comparisons ignore the order in which a subtree was collected.
  static QSet<QString> idsOf(const QList<FileEntry>& entries) {
    QSet<QString> ids;
    for (const FileEntry& e : entries) ids.insert(e.id);
    return ids;
  }
  // The top "top" of drive "d" holds folder "f" (Photos, with a and b loaded) and
  // the files x and y; the browser is back at the top.
  void openPhotos() {
    // Opening "f" and then going back is what loads a and b: afterwards the state holds f, a, b, x
    // and y while only f, x and y are visible. The delete and copy tests depend on that loaded
    // subtree.
    fakes::addDriveRoot(nas, "d", "top");
    put(nas, "f", "Photos", "top", true);
    put(nas, "a", "a.jpg", "f");
    put(nas, "b", "b.jpg", "f");
    put(nas, "x", "x.txt", "top");
    put(nas, "y", "y.txt", "top");
    run(controller->openDrive(QStringLiteral("d"), QStringLiteral("Drive")));
    run(controller->openFolder(QStringLiteral("f")));
    run(controller->openFolder(QStringLiteral("top")));
  }
  // The undo of one delete, to its answer.
  QSet<QString> undo(QList<FileEntry> removed) {
    QSet<QString> result;
    // The lambda captures nothing and takes all it needs as parameters, because a coroutine's
    // parameters are kept in its frame while a lambda's captures are not. Writing through the
    // reference is fine since run returns only once the task has ended.
    run([](FilesController& c, QList<FileEntry> r, QSet<QString>& out) -> QCoro::Task<void> {
      out = co_await c.cancelQueuedDelete(std::move(r));
    }(*controller, std::move(removed), result));
    return result;
  }
  // Counts requests, not files: one DELETE can carry several ids.
  int deletes() { return nas.server().requestCount("DELETE", "/api/v1/files"); }
  // A local file of that many bytes, for the picker to return.
  QString localFile(const QString& name, qsizetype bytes) {
    // The file lives in the temporary directory and goes with the fixture. QFile closes when this
    // function returns, so the bytes are on disk before the picker hands out the path.
    const QString path = files.filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(bytes, 'x'));
    return path;
  }
  int requests(const char* path, fakes::FakeNas& on) { return on.server().requestCount("GET", path); }
  // A drive's top folder is first loaded through this route, whereas folder loads, further pages
  // and reloads use the plain listing route. Counting the two apart shows which way the controller
  // took.
  int browses(fakes::FakeNas& on) { return requests("/api/v1/files/browse", on); }
  int listings(fakes::FakeNas& on) { return requests("/api/v1/files", on); }
  const FilesState& state() const { return controller->state(); }
  // Lets queued work (a background browse, a silent reload) run to its end.
  void settle(const std::function<bool()>& done) {
    // A failed ASSERT leaves only this helper, not the test that called it, so the expectations
    // after the call still run and may fail as well.
    ASSERT_TRUE(test::waitUntil(done));
    test::drainEvents();
  }

  VirtualTimerSource timers;
  fakes::FakeNas nas;
  fakes::FakeNas other;
  std::vector<std::shared_ptr<HttpClient>> clients;
  std::unique_ptr<Uploader> uploader;
  std::shared_ptr<FilesRepository> repository;
  QTemporaryDir files;
  QStringList picks;
  // The queue is built together with the fixture, before SetUp creates the repository, so it gets
  // a callback that fetches the pointer when needed instead of the pointer itself.
  OfflineQueue queue{timers, [this] { return repository.get(); },
                     [] {
                       // The owner is fixed and does not follow activeDevice.
                       return OfflineQueue::Owner{QStringLiteral("nas-a"), QStringLiteral("owner")};
                     }};
  bool offline = false;
  // Gathers the ids from each discardLocalTrash call, so a test with several rounds has to clear
  // it in between.
  QSet<QString> discarded;
  int sharingReloads = 0;
  DriveBrowseCache cache{timers};
  FakeEncryption encryption;
  // The id the controller is told is active, which is also the NAS part of the cache key. Changing
  // it redirects no requests.
  std::optional<QString> activeDevice = QStringLiteral("nas-a");
  RealtimeSignals counters;
  RealtimeDispatcher dispatcher{counters};
  std::unique_ptr<FilesController> controller;
};

// The browse of drive a is held while drive b opens completely, and a's answer is let through
// afterwards. By then it belongs to an open that was given up, so it may touch neither the shown
// entries nor the cache.
TEST_F(FilesControllerTest, ADriveOpenedWhileAnotherLoadsWinsAndTheOlderResultIsNeitherShownNorCached) {
  fakes::addDriveRoot(nas, "a", "top-a");
  put(nas, "a1", "from A", "top-a");
  fakes::addDriveRoot(nas, "b", "top-b");
  put(nas, "b1", "from B", "top-b");
  fakes::Fault hold;
  hold.hold = true;
  // One hold only: it catches a's browse, and b's browse passes.
  hold.times = 1;
  nas.server().setFault("GET", "/api/v1/files/browse", hold);

  test::Started<void> first(controller->openDrive(QStringLiteral("a"), QStringLiteral("A")));
  // Without this wait b's request could reach the server first and be the one that is held.
  ASSERT_TRUE(test::waitUntil([&] { return nas.server().heldCount("GET", "/api/v1/files/browse") == 1; }));
  run(controller->openDrive(QStringLiteral("b"), QStringLiteral("B")));
  nas.server().release("GET", "/api/v1/files/browse");
  settle([&] { return first.done(); });

  EXPECT_EQ(state().driveId, QStringLiteral("b"));
  EXPECT_EQ(namesOf(state().entries), QStringList{"from B"});
  EXPECT_TRUE(cache.read(QStringLiteral("nas-a"), QStringLiteral("b")).has_value());
  EXPECT_FALSE(cache.read(QStringLiteral("nas-a"), QStringLiteral("a")).has_value());
}

// A page holds 50 entries, so 60 files give a first page and folderHasMore. The times sit around
// the limit: at 30000 ms the cached browse still counts as fresh, at 31000 ms it does not.
TEST_F(FilesControllerTest, ReopeningADriveUsesTheCacheAndRevalidatesOnlyWhenStale) {
  fakes::addFiles(nas, "root", 60);
  run(controller->openDrive(kNone, QStringLiteral("Home")));
  ASSERT_EQ(browses(nas), 1);
  EXPECT_EQ(state().entries.size(), 50);
  EXPECT_TRUE(state().folderHasMore);
  EXPECT_EQ(state().driveRootId, QStringLiteral("root"));

  timers.advance(30000);
  run(controller->openDrive(kNone, QStringLiteral("Home")));
  EXPECT_EQ(browses(nas), 1) << "fresh within 30 s: no request";
  EXPECT_EQ(state().entries.size(), 50);

  // Stale: shown from the cache at once, then one browse in the background.
  rename(nas, "f000001", "a-renamed");
  timers.advance(1000);
  run(controller->openDrive(kNone, QStringLiteral("Home")));
  EXPECT_EQ(state().entries.at(0).name, QStringLiteral("name-000001"));
  // The stale copy is already usable, so the browse behind it must not show as loading.
  EXPECT_FALSE(state().isLoading);
  settle([&] { return state().entries.at(0).name == QLatin1String("a-renamed"); });
  EXPECT_EQ(browses(nas), 2);
}

// A page loaded while the background browse is under way must survive it. Taking over the browse's
// 50 entries would shrink a list of 100 and throw the user back to the first page, so the answer
// goes to the cache alone.
TEST_F(FilesControllerTest, ABackgroundBrowseAfterPagingOnlyUpdatesTheCache) {
  fakes::addFiles(nas, "root", 120);
  run(controller->openDrive(kNone, QStringLiteral("Home")));
  timers.advance(31000);
  rename(nas, "f000001", "a-renamed");
  fakes::Fault hold;
  hold.hold = true;
  hold.times = 1;
  nas.server().setFault("GET", "/api/v1/files/browse", hold);
  run(controller->openDrive(kNone, QStringLiteral("Home")));
  ASSERT_TRUE(test::waitUntil([&] { return nas.server().heldCount("GET", "/api/v1/files/browse") == 1; }));
  // Paging uses the listing route, so the held browse does not block it. folderPage counts from 0,
  // so 1 means two pages and 100 entries.
  run(controller->loadMoreCurrentFolder());
  ASSERT_EQ(state().folderPage, 1);

  nas.server().release("GET", "/api/v1/files/browse");
  // The wait looks at the cache because the state is expected not to change.
  settle([&] {
    const auto cached = cache.read(QStringLiteral("nas-a"), kNone);
    return cached && cached->browse.files.at(0).name == QLatin1String("a-renamed");
  });
  EXPECT_EQ(state().entries.size(), 100);
  EXPECT_EQ(state().entries.at(0).name, QStringLiteral("name-000001"));
  EXPECT_EQ(state().folderPage, 1);
}

// The active NAS changes while a listing is on its way: the answer is cached under
// the NAS that was asked, and another NAS's entry stays as it was.
TEST_F(FilesControllerTest, AListingIsCachedUnderTheNasItCameFromWhenTheActiveNasChangesMeanwhile) {
  fakes::addFiles(nas, "root", 3);
  run(controller->openDrive(kNone, QStringLiteral("Home")));
  // Takes nas-a's cached browse, cuts it to one file and renames that, so a wrong write under
  // "nas-b" would show up as three files with other names.
  DriveBrowse fromB = cache.read(QStringLiteral("nas-a"), kNone)->browse;
  fromB.files = {fromB.files.at(0)};
  fromB.files[0].name = QStringLiteral("from B");
  const auto cachedNames = [&](const char* nasId) {
    const auto cached = cache.read(QString::fromLatin1(nasId), kNone);
    return cached ? namesOf(cached->browse.files) : QStringList();
  };

  struct Case {
    const char* what;
    const char* route;
    std::function<void()> start;
  };
  // Each case starts its task inside a lambda, so the task is kept out here to outlive that call
  // until its answer has come.
  std::unique_ptr<test::Started<void>> started;
  const Case cases[] = {
      {"background browse", "/api/v1/files/browse",
       [&] {
         // Passes the 30 s limit; a fresh cache entry would send no background browse to hold.
         timers.advance(31000);
         started = std::make_unique<test::Started<void>>(controller->openDrive(kNone, QStringLiteral("Home")));
       }},
      {"folder reload", "/api/v1/files",
       [&] { started = std::make_unique<test::Started<void>>(controller->refreshFolder()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    activeDevice = QStringLiteral("nas-a");
    // Written again in each round, so the second case does not depend on what the first one left.
    cache.write(QStringLiteral("nas-b"), kNone, fromB);
    const std::string renamed = std::string("renamed in ") + c.what;
    rename(nas, "f000001", renamed);
    fakes::Fault hold;
    hold.hold = true;
    hold.times = 1;
    nas.server().setFault("GET", c.route, hold);
    c.start();
    ASSERT_TRUE(test::waitUntil([&] { return nas.server().heldCount("GET", c.route) == 1; }));
    // The switch happens while the request is held, so its answer arrives under a different active
    // id from the one it was asked under.
    activeDevice = QStringLiteral("nas-b");
    nas.server().release("GET", c.route);
    // Both conditions are needed: a drive shown from the cache finishes its open before the
    // background browse answers, so done() alone could be true too early.
    settle([&] { return started->done() && cachedNames("nas-a").contains(QString::fromStdString(renamed)); });
    EXPECT_EQ(cachedNames("nas-b"), QStringList{"from B"});
    nas.server().clearFaults();
  }
}

// With pages of 50, 120 entries arrive as 50, 100 and 120. The third page has index 2 and clears
// folderHasMore, after which a further call changes nothing.
TEST_F(FilesControllerTest, PagingAFolderOf120EntriesEndsOnThirdPage) {
  put(nas, "big", "Big", "root", true);
  fakes::addFiles(nas, "big", 120, "e");
  run(controller->openDrive(kNone, QStringLiteral("Home")));
  run(controller->openFolder(QStringLiteral("big")));
  // The extra one is the folder "Big" itself, which was loaded with the top folder and stays in
  // the entries.
  EXPECT_EQ(state().entries.size(), 1 + 50);
  EXPECT_TRUE(state().folderHasMore);

  run(controller->loadMoreCurrentFolder());
  EXPECT_EQ(state().entries.size(), 1 + 100);
  run(controller->loadMoreCurrentFolder());
  EXPECT_EQ(state().entries.size(), 1 + 120);
  EXPECT_FALSE(state().folderHasMore);
  EXPECT_EQ(state().folderPage, 2);
  EXPECT_FALSE(state().isLoadingMore);
  run(controller->loadMoreCurrentFolder());
  EXPECT_EQ(state().folderPage, 2) << "no further page without more";

  // The recorded offsets prove that the fourth call sent no request; the filter on the parent
  // leaves out loads of other folders.
  std::vector<std::string> offsets;
  for (const auto& r : nas.server().requests("GET", "/api/v1/files"))
    if (r.queryValue("parent") == "big") offsets.push_back(r.queryValue("offset").value_or("?"));
  EXPECT_EQ(offsets, (std::vector<std::string>{"0", "50", "100"}));
}

// The list the controller keeps in order while pages come in is the one a full sort
// gives, in every sort.
TEST_F(FilesControllerTest, VisibleEntriesFollowPagingInEverySort) {
  // The different divisors mix hidden names, upper and lower case, folders, equal sizes, types and
  // dates, so ties occur in the sorts. For i = 7 this gives the file ".B57" with 6 bytes,
  // text/plain and the March date.
  for (int i = 0; i < 130; ++i) {
    fakes::FakeEntry entry;
    entry.id = "n" + std::to_string(i);
    entry.name = (i % 7 == 0 ? "." : "") + std::string(i % 2 ? "B" : "a") + std::to_string((i * 37) % 101);
    entry.parentId = "root";
    entry.isDir = i % 5 == 0;
    entry.sizeBytes = (i * 13) % 17;
    entry.mimeType = i % 3 ? "text/plain" : "image/png";
    entry.updatedAt = i % 4 ? "2024-03-07T10:00:00Z" : "2024-05-01T08:00:00Z";
    fakes::putEntry(nas, std::move(entry));
  }
  run(controller->openDrive(kNone, QStringLiteral("Home")));
  // The first call sorts by size ascending, and choosing the same field again flips the direction.
  controller->setSort(FileSortField::size);
  controller->setSort(FileSortField::size);  // descending
  ASSERT_FALSE(state().sortAscending);
  while (state().folderHasMore) {
    run(controller->loadMoreCurrentFolder());
    // The controller's list is compared with the one the state works out from all its entries,
    // after each page, so an entry merged into the wrong place is caught at once.
    EXPECT_EQ(namesOf(controller->visibleEntries()), namesOf(state().visibleEntries()));
  }
  const QList<FileEntry> shown = controller->visibleEntries();
  ASSERT_FALSE(shown.isEmpty());
  // Folders come first even in a descending sort.
  EXPECT_TRUE(shown.first().isFolder());
  for (FileSortField field : {FileSortField::name, FileSortField::type, FileSortField::date}) {
    controller->setSort(field);
    EXPECT_EQ(namesOf(controller->visibleEntries()), namesOf(state().visibleEntries()));
  }
  controller->toggleShowHidden();
  EXPECT_EQ(namesOf(controller->visibleEntries()), namesOf(state().visibleEntries()));
  // Names starting with a dot are hidden at first: every seventh of the 130 entries, 19 in all,
  // joins the list here.
  EXPECT_GT(controller->visibleEntries().size(), shown.size());
}

// The reload waits for 400 ms without an event. Events at 0, 300 and 600 ms each restart that
// wait, so at 900 ms nothing has been sent and at 1000 ms one reload goes out for all three.
TEST_F(FilesControllerTest, FileEventsReloadTheFolderOnceAfterQuietButNotPastTheFirstPage) {
  fakes::addFiles(nas, "root", 70);
  run(controller->openDrive(kNone, QStringLiteral("Home")));
  const int before = listings(nas);
  int loadingSeen = 0;
  // Counts the state changes seen while isLoading is set, so even a brief loading state during the
  // reload would be noticed.
  QObject::connect(controller.get(), &FilesController::stateChanged, [&] { loadingSeen += state().isLoading; });

  const QJsonObject event{{QStringLiteral("type"), QStringLiteral("file:created")}};
  for (int i = 0; i < 3; ++i) {
    dispatcher.dispatch(event);
    timers.advance(300);
  }
  test::drainEvents();
  EXPECT_EQ(listings(nas), before) << "each event restarts the wait";
  timers.advance(100);
  settle([&] { return listings(nas) >= before + 1; });
  EXPECT_EQ(listings(nas), before + 1) << "one reload for the burst";
  EXPECT_EQ(loadingSeen, 0) << "the reload is silent";

  run(controller->loadMoreCurrentFolder());
  const int paged = listings(nas);
  // With both pages shown a reload of the first one would cut the 70 entries to 50, so the event
  // is let go by although its full wait has passed.
  dispatcher.dispatch(event);
  timers.advance(400);
  test::drainEvents();
  EXPECT_EQ(listings(nas), paged) << "page 2 shown: no reload";
  EXPECT_EQ(state().entries.size(), 70);
}

// A 410 marks the drive as gone and has its own text, while a 500 gives the general refresh text.
// The second round also checks that driveGone goes back to false, and the last refresh that a
// success clears the error.
TEST_F(FilesControllerTest, ARefreshThatFailsKeepsTheEntriesWithTheFailuresText) {
  fakes::addFiles(nas, "root", 3);
  run(controller->openDrive(kNone, QStringLiteral("Home")));
  struct Case {
    int status;
    const char* body;
    bool gone;
    const char* text;
  };
  const Case cases[] = {
      {410, R"({"error_code":"GONE_DRIVE","message":"gone"})", true, files_texts::kDriveGone},
      {500, R"({"error_code":"INTERNAL","message":"x"})", false, files_texts::kRefreshFailed},
  };
  for (const Case& c : cases) {
    fakes::Fault fail;
    fail.status = c.status;
    fail.body = c.body;
    nas.server().setFault("GET", "/api/v1/files", fail);
    run(controller->refreshFolder());
    EXPECT_EQ(state().entries.size(), 3);
    EXPECT_EQ(state().driveGone, c.gone);
    EXPECT_EQ(state().error, QString::fromUtf8(c.text));
    EXPECT_FALSE(state().isLoading);
    nas.server().clearFaults();
  }
  run(controller->refreshFolder());
  EXPECT_FALSE(state().error.has_value());
}

// After a failed open there is no root id to list, but the drive id is kept, so refreshFolder can
// open the drive again from the start. Until then a realtime refresh has nothing to reload and
// must not even start a timer.
TEST_F(FilesControllerTest, AFailedFirstLoadIsRetriedByRefreshAsAFreshOpen) {
  fakes::addDriveRoot(nas, "d", "top-d");
  put(nas, "x", "x", "top-d");
  fakes::Fault denied;
  denied.status = 403;
  denied.body = R"({"error_code":"PERMISSION_DENIED","message":"no"})";
  nas.server().setFault("GET", "/api/v1/files/browse", denied);
  run(controller->openDrive(QStringLiteral("d"), QStringLiteral("D")));
  EXPECT_TRUE(state().accessDenied);
  EXPECT_EQ(state().error, QString::fromUtf8(files_texts::kPermissionDenied));
  EXPECT_FALSE(state().driveRootId.has_value());
  EXPECT_EQ(browses(nas), 1) << "not retried";

  controller->scheduleRealtimeRefresh();
  EXPECT_EQ(timers.pendingCount(), 0) << "no drive root: realtime refresh is off";

  nas.server().clearFaults();
  run(controller->refreshFolder());
  EXPECT_EQ(namesOf(state().entries), QStringList{"x"});
  EXPECT_EQ(state().driveId, QStringLiteral("d"));
  EXPECT_FALSE(state().error.has_value());
}

// Opening a drive directly at a folder asks for that folder through the listing route, so no
// browse is counted. The root id, the path and the folder's own rights must all come from that
// answer.
TEST_F(FilesControllerTest, ADeepOpenGoesUpToTheTopFolder) {
  fakes::addDriveRoot(nas, "d", "top-d");
  put(nas, "a", "A", "top-d", true, {{"can_write", false}});
  put(nas, "b", "B", "a", true);
  put(nas, "c", "c.txt", "b");
  run(controller->openDrive(QStringLiteral("d"), QStringLiteral("Drive"), kNone, QStringLiteral("a")));
  EXPECT_EQ(state().currentFolderId, QStringLiteral("a"));
  EXPECT_EQ(state().driveRootId, QStringLiteral("top-d"));
  EXPECT_FALSE(state().folderCapabilities.canWrite) << "the folder's own rights";
  EXPECT_EQ(namesOf(state().entries), QStringList{"B"}) << "the folder's own entry is not added";
  EXPECT_EQ(browses(nas), 0);
  // One element means that the names were decorated once, with the opened folder as the parent.
  EXPECT_EQ(encryption.parents, std::vector<QString>{QStringLiteral("a")});
  EXPECT_TRUE(controller->canGoUp());
  const auto crumbNames = [&] {
    QStringList names;
    for (const FileCrumb& crumb : controller->breadcrumb()) names << crumb.name;
    return names;
  };
  EXPECT_EQ(crumbNames(), (QStringList{"Drive", "A"})) << "the path is shown, though not loaded";

  // Deeper: every folder on the way is in the path (a search hit's folder opens so).
  run(controller->openDrive(QStringLiteral("d"), QStringLiteral("Drive"), kNone, QStringLiteral("b")));
  EXPECT_EQ(crumbNames(), (QStringList{"Drive", "A", "B"}));
  // The drive's name stands in the breadcrumb but not in the path.
  EXPECT_EQ(controller->pathOf(QStringLiteral("c")), QStringLiteral("/A/B/c.txt"));
  EXPECT_EQ(namesOf(state().entries), QStringList{"c.txt"}) << "the folders above are not entries";

  // From "b", two levels down, this goes straight to the top folder and not to "a".
  run(controller->goUp());
  EXPECT_EQ(state().currentFolderId, QStringLiteral("top-d"));
  EXPECT_FALSE(controller->canGoUp());
  EXPECT_EQ(namesOf(controller->visibleEntries()), QStringList{"A"});
  EXPECT_EQ(controller->breadcrumb().size(), 1);
  EXPECT_EQ(controller->breadcrumb().at(0).name, QStringLiteral("Drive"));
}

// The state keeps one flat list for all loaded folders. A load takes out the old children of that
// folder and appends the new ones, so the order of the names shows which folder was loaded last.
TEST_F(FilesControllerTest, OpeningAFolderReplacesItsChildrenAndKeepsOtherFolders) {
  put(nas, "p", "P", "root", true);
  put(nas, "p1", "one", "p");
  put(nas, "p2", "two", "p");
  run(controller->openDrive(kNone, QStringLiteral("Home")));
  run(controller->openFolder(QStringLiteral("p")));
  EXPECT_EQ(namesOf(state().entries), (QStringList{"P", "one", "two"}));
  EXPECT_EQ(controller->pathOf(QStringLiteral("p2")), QStringLiteral("/P/two"));
  rename(nas, "p1", "uno");
  put(nas, "q", "Q", "root", true);
  run(controller->goUp());
  // "one" keeps its old name because going up reloads only the top folder; the rename shows once
  // "p" is opened again.
  EXPECT_EQ(namesOf(state().entries), (QStringList{"one", "two", "P", "Q"}));
  const auto cached = cache.read(QStringLiteral("nas-a"), kNone);
  ASSERT_TRUE(cached);
  EXPECT_EQ(namesOf(cached->browse.files), (QStringList{"P", "Q"})) << "the top folder's reload refreshed the cache";
  run(controller->openFolder(QStringLiteral("p")));
  EXPECT_EQ(namesOf(state().entries), (QStringList{"P", "Q", "two", "uno"})) << "children replaced, others kept";
}

// Both servers have a default drive with no drive id, so the NAS id is all that tells them apart
// in the cache. While another NAS is browsed, its folders report no rights at all, whatever the
// server says about them.
TEST_F(FilesControllerTest, AnotherNasIsReadOnlyAndItsNamesAreDecryptedOnlyOnFolderLoads) {
  encryption.open = true;
  put(other, "vault", "sealed-vault", "root", true);
  put(other, "inner", "sealed-inner", "vault");
  put(nas, "mine", "mine", "root");

  run(controller->openDrive(kNone, QStringLiteral("Home")));
  EXPECT_EQ(namesOf(state().entries), QStringList{"mine"});

  run(controller->openDrive(kNone, QStringLiteral("B"), QStringLiteral("nas-b")));
  EXPECT_EQ(browses(other), 1) << "NAS B's default drive is never NAS A's cached one";
  EXPECT_EQ(namesOf(state().entries), QStringList{"sealed-vault"}) << "not decrypted on open";
  EXPECT_EQ(state().folderCapabilities, FileCapabilities::none());
  EXPECT_EQ(state().browseNasId, QStringLiteral("nas-b"));

  // Opening a folder passes the names through decorate with that folder as the parent, which
  // opening the drive did not do.
  run(controller->openFolder(QStringLiteral("vault")));
  EXPECT_EQ(state().folderCapabilities, FileCapabilities::none());
  EXPECT_TRUE(namesOf(state().entries).contains(QStringLiteral("open:sealed-inner")));
  EXPECT_EQ(encryption.parents.back(), QStringLiteral("vault"));
  EXPECT_EQ(listings(nas), 0) << "NAS A was not asked";

  // The active NAS's own id is no other NAS.
  run(controller->openDrive(kNone, QStringLiteral("Home"), QStringLiteral("nas-a")));
  EXPECT_FALSE(state().browseNasId.has_value());
  EXPECT_EQ(namesOf(state().entries), QStringList{"mine"});
  EXPECT_EQ(state().folderCapabilities, FileCapabilities::all());
}

// The 61 entries make a second page of 11, so the drop back to 50 shows that unlocking started
// again from the first page. The "a-" puts the sealed entry first, where its name can be read at
// index 0.
TEST_F(FilesControllerTest, UnlockingReloadsTheFolderFromItsFirstPageAndLockingHidesNames) {
  put(nas, "s", "a-sealed", "root");
  fakes::addFiles(nas, "root", 60);
  run(controller->openDrive(kNone, QStringLiteral("Home")));
  EXPECT_EQ(state().entries.at(0).name, QString::fromLatin1(FilesEncryption::kLockedFileName));
  run(controller->loadMoreCurrentFolder());
  ASSERT_EQ(state().folderPage, 1);

  const int generation = controller->loadGeneration();
  encryption.setUnlocked(true);
  // Rises at once, before the reload has answered.
  EXPECT_EQ(controller->loadGeneration(), generation + 1);
  settle([&] { return state().folderPage == 0; });
  EXPECT_EQ(state().entries.at(0).name, QStringLiteral("open:a-sealed"));
  EXPECT_EQ(state().entries.size(), 50);

  // Hiding works on the entries already loaded, so the placeholder is there straight away, with no
  // request to wait for.
  encryption.setUnlocked(false);
  EXPECT_EQ(state().entries.at(0).name, QString::fromLatin1(FilesEncryption::kLockedFileName));
}

// The event counts because its drive_id equals the open drive's id. The state changes within the
// dispatch itself, so there is nothing to wait for.
TEST_F(FilesControllerTest, ADisconnectedDriveEventMarksTheOpenDriveGone) {
  fakes::addDriveRoot(nas, "d", "top-d");
  run(controller->openDrive(QStringLiteral("d"), QStringLiteral("D")));
  dispatcher.dispatch(
      QJsonObject{{QStringLiteral("type"), QStringLiteral("drive:disconnected")},
                  {QStringLiteral("data"), QJsonObject{{QStringLiteral("drive_id"), QStringLiteral("d")}}}});
  EXPECT_TRUE(state().driveGone);
  EXPECT_EQ(state().error, QString::fromUtf8(files_texts::kDriveGone));
}

// The open is suspended on a held request when the controller is destroyed. Once the answer comes,
// the task must still finish, without using the controller and without writing to the cache, which
// is still alive at that point.
TEST_F(FilesControllerTest, AControllerGoneMidRequestEndsQuietly) {
  fakes::Fault hold;
  hold.hold = true;
  nas.server().setFault("GET", "/api/v1/files/browse", hold);
  test::Started<void> open(controller->openDrive(kNone, QStringLiteral("Home")));
  ASSERT_TRUE(test::waitUntil([&] { return nas.server().heldCount("GET", "/api/v1/files/browse") == 1; }));
  dispatcher.setFilesBrowser(nullptr);
  controller.reset();
  nas.server().release("GET", "/api/v1/files/browse");
  settle([&] { return open.done(); });
  EXPECT_FALSE(cache.read(QStringLiteral("nas-a"), kNone).has_value());
}

// An entry counts as encrypted by its storageKind and not by its name. The type then picks the
// placeholder, so the same name reads as "Encrypted folder" in one case and "Encrypted file" in
// the other.
TEST(FilesEncryptionTest, WhileLockedEncryptedEntriesReadAsPlaceholdersAndOthersStay) {
  FileEntry folder;
  folder.id = QStringLiteral("v");
  folder.name = QStringLiteral("c2VhbGVk");
  folder.type = EntryType::folder;
  folder.storageKind = QStringLiteral("e2ee");
  FileEntry file = folder;
  file.id = QStringLiteral("f");
  file.type = EntryType::file;
  FileEntry plain;
  plain.id = QStringLiteral("p");
  plain.name = QStringLiteral("plain.txt");
  plain.storageKind = QStringLiteral("E2EE");  // not exactly "e2ee"

  LockedFilesEncryption locked;
  const QList<FileEntry> shown = test::runTask(locked.decorate(std::nullopt, {folder, file, plain}));
  EXPECT_EQ(namesOf(shown), (QStringList{"Encrypted folder", "Encrypted file", "plain.txt"}));
  EXPECT_EQ(namesOf(locked.hideIfLocked({folder, plain})), (QStringList{"Encrypted folder", "plain.txt"}));
  // QList shares its data until someone writes to a copy. Still sharing with the input means that
  // the function wrote to nothing when there was nothing to hide.
  const QList<FileEntry> none = {plain};
  EXPECT_TRUE(locked.hideIfLocked(none).isSharedWith(none)) << "a list without encrypted entries is not copied";
}

// An entry is found only if both the NAS id and the drive id match, with no drive id as a key of
// its own. Each write and each clear emits changed once; reads do not.
TEST(DriveBrowseCacheTest, KeysByNasAndDriveAndForgetsEverythingOnClear) {
  VirtualTimerSource timers;
  DriveBrowseCache cache(timers);
  int changes = 0;
  QObject::connect(&cache, &DriveBrowseCache::changed, [&] { ++changes; });
  DriveBrowse browse;
  browse.root.id = QStringLiteral("top");
  cache.write(QStringLiteral("nas-a"), std::nullopt, browse);
  EXPECT_TRUE(cache.read(QStringLiteral("nas-a"), std::nullopt));
  EXPECT_FALSE(cache.read(QStringLiteral("nas-b"), std::nullopt));
  EXPECT_FALSE(cache.read(QStringLiteral("nas-a"), QStringLiteral("d")));
  EXPECT_EQ(changes, 1);

  const CachedBrowse stored = *cache.read(QStringLiteral("nas-a"), std::nullopt);
  // The limit itself still counts as fresh: stale begins at 30001 ms.
  timers.advance(30000);
  EXPECT_FALSE(stored.isStale(timers.now()));
  timers.advance(1);
  EXPECT_TRUE(stored.isStale(timers.now()));

  cache.clear();
  EXPECT_TRUE(cache.state().isEmpty());
  EXPECT_EQ(changes, 2);
}

// --- upload jobs -------------------------------------------------------------------

TEST_F(FilesControllerTest, PickedFilesBecomeRowsOfTheStateThatGoFourSecondsAfterTheReload) {
  fakes::addDriveRoot(nas, "d", "top");
  run(controller->openDrive(QStringLiteral("d"), QStringLiteral("Drive")));
  const int listed = listings(nas);
  picks = {localFile(QStringLiteral("a.txt"), 10), localFile(QStringLiteral("b.txt"), 20)};
  run(controller->pickAndUpload());
  ASSERT_EQ(state().uploads.size(), 2);
  EXPECT_EQ(state().uploads[0].id, QStringLiteral("up-1"));
  EXPECT_EQ(state().uploads[1].id, QStringLiteral("up-2"));
  for (const UploadJob& row : state().uploads) {
    EXPECT_EQ(row.status, UploadJobStatus::done);
    EXPECT_EQ(row.fraction, 1.0);
  }
  EXPECT_EQ(fakes::storedUploadNamed(nas, "b.txt")->parentId, "top");
  EXPECT_GT(listings(nas), listed);  // a success reloads the folder
  EXPECT_EQ(controller->property("uploadJobs").toList().size(), 2);
  // A drive opened meanwhile keeps the rows.
  run(controller->openDrive(QStringLiteral("d"), QStringLiteral("Drive")));
  EXPECT_EQ(state().uploads.size(), 2);
  timers.advance(FileUploadJobs::kClearDelayMs - 1);
  EXPECT_EQ(state().uploads.size(), 2);
  timers.advance(1);
  EXPECT_TRUE(state().uploads.isEmpty());
  EXPECT_TRUE(controller->property("uploadJobs").toList().isEmpty());
}

// Uploads and folder creation before a load of the drive succeeded would go to the
// placeholder "root": no rights while it loads, after it failed or went.
TEST_F(FilesControllerTest, NoWriteRightUntilTheDriveLoadedAndNoneOnceItIsGone) {
  fakes::addDriveRoot(nas, "d", "top");
  picks = {localFile(QStringLiteral("a.txt"), 10)};
  // Returns how many rows came out of an attempt; 0 means that the upload was refused before a row
  // was made.
  const auto uploadsTried = [&] {
    run(controller->pickAndUpload());
    return state().uploads.size();
  };
  EXPECT_FALSE(state().canWrite()) << "nothing open";

  fakes::Fault hold;
  hold.hold = true;
  hold.times = 1;
  nas.server().setFault("GET", "/api/v1/files/browse", hold);
  test::Started<void> opening(controller->openDrive(QStringLiteral("d"), QStringLiteral("Drive")));
  ASSERT_TRUE(test::waitUntil([&] { return nas.server().heldCount("GET", "/api/v1/files/browse") == 1; }));
  EXPECT_TRUE(state().isLoading);
  EXPECT_FALSE(state().canWrite()) << "loading";
  EXPECT_EQ(uploadsTried(), 0);
  // Takes the place of the hold for new requests while the first browse is still waiting. The
  // second open fails, and the first one's late answer must then neither clear that error nor
  // bring back the right to write.
  nas.server().setFault("GET", "/api/v1/files/browse", answer(500, "INTERNAL"));
  run(controller->openDrive(QStringLiteral("d"), QStringLiteral("Drive")));
  nas.server().release("GET", "/api/v1/files/browse");
  settle([&] { return opening.done(); });
  ASSERT_TRUE(state().error.has_value());
  EXPECT_FALSE(state().canWrite()) << "failed";
  EXPECT_EQ(uploadsTried(), 0);
  // A returned text means that the folder was not simply created; an empty optional would be
  // success.
  auto created = test::runTaskVirtual(controller->createFolderHere(QStringLiteral("New")), timers);
  EXPECT_TRUE(created.has_value()) << "refused";

  nas.server().clearFaults();
  run(controller->refreshFolder());
  EXPECT_TRUE(state().canWrite()) << "the drive's top folder's own rights";

  nas.server().setFault("GET", "/api/v1/files", answer(410, "GONE_DRIVE"));
  run(controller->refreshFolder());
  EXPECT_TRUE(state().driveGone);
  EXPECT_FALSE(state().canWrite()) << "gone";
  EXPECT_EQ(uploadsTried(), 0);
  EXPECT_FALSE(fakes::storedUploadNamed(nas, "a.txt").has_value());
}

// The selection is the folder's it was made in; opening a folder that fails reads as
// a first load, a refresh of it as a refresh.
TEST_F(FilesControllerTest, OpeningAnotherFolderEndsTheSelectionAndItsFailureReadsAsAFirstLoad) {
  openPhotos();
  controller->selectOnly(QStringLiteral("x"));
  ASSERT_TRUE(state().selectionMode);
  run(controller->openFolder(QStringLiteral("f")));
  EXPECT_TRUE(state().selection.isEmpty());
  EXPECT_FALSE(state().selectionMode);
  EXPECT_TRUE(controller->deleteEntries(state().selection.values()).isEmpty());
  EXPECT_EQ(deletes(), 0);

  controller->enterSelectionMode(QStringLiteral("a"));
  run(controller->goUp());
  EXPECT_FALSE(state().selectionMode) << "going up leaves the folder too";

  // Stays in force for both calls below, so the same 500 is first read as a failed load and then,
  // through refreshFolder, as a failed refresh.
  nas.server().setFault("GET", "/api/v1/files", answer(500, "INTERNAL"));
  run(controller->openFolder(QStringLiteral("f")));
  EXPECT_EQ(state().error, QString::fromUtf8(files_texts::kLoadFailed));
  EXPECT_EQ(state().currentFolderId, QStringLiteral("f")) << "the folder being opened stays the target";
  run(controller->refreshFolder());
  EXPECT_EQ(state().error, QString::fromUtf8(files_texts::kRefreshFailed));
  nas.server().clearFaults();
  run(controller->refreshFolder());
  EXPECT_FALSE(state().error.has_value());
  EXPECT_EQ(state().currentFolderId, QStringLiteral("f"));
}

// --- file operations ---------------------------------------------------------------

TEST_F(FilesControllerTest, DeletingTheCurrentFolderRemovesItsLoadedSubtreeAndSendsOnlyItsId) {
  openPhotos();
  run(controller->openFolder(QStringLiteral("f")));
  const int listed = listings(nas);
  // Selects an entry inside the folder about to go, so that a selection left behind would be
  // noticed.
  controller->selectOnly(QStringLiteral("a"));
  const QList<FileEntry> removed = controller->deleteEntries({QStringLiteral("f")});
  EXPECT_EQ(idsOf(removed), (QSet<QString>{"f", "a", "b"}));
  EXPECT_EQ(state().currentFolderId, QStringLiteral("top"));
  EXPECT_TRUE(state().selection.isEmpty());
  EXPECT_EQ(namesOf(controller->visibleEntries()), (QStringList{"x.txt", "y.txt"}));
  run(controller->pendingDeletes());
  const auto sent = nas.server().requests("DELETE", "/api/v1/files");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(json::parse(sent[0].body), json::parse(R"({"file_ids":["f"]})"));
  EXPECT_EQ(listings(nas), listed) << "the top is made current without a load";
  EXPECT_FALSE(fakes::entryOf(nas, "f").has_value());
  EXPECT_EQ(queue.length(), 0);
  EXPECT_TRUE(state().notices.isEmpty());
}

// A 403 is final: the entries come back through a reload, with a notice. A 503 may pass, so that
// delete moves to the offline queue without a notice and is sent again on reconnect.
TEST_F(FilesControllerTest, OnlineDeleteFailuresAreRefusedAtOnceOrQueuedAsTheReplaySortsThem) {
  openPhotos();
  // The second case gets files of its own, so it does not depend on the first case's entries
  // having come back.
  put(nas, "p", "p.txt", "top");
  put(nas, "q", "q.txt", "top");
  run(controller->refreshFolder());
  struct Case {
    int status;
    const char* code;
    QStringList ids;
    bool refusedNow;
  };
  const Case cases[] = {{403, "PERMISSION_DENIED", {"x", "y"}, true}, {503, "UNAVAILABLE", {"p", "q"}, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    discarded.clear();
    sharingReloads = 0;
    nas.server().setFault("DELETE", "/api/v1/files", answer(c.status, c.code));
    controller->deleteEntries(c.ids);
    run(controller->pendingDeletes());
    // Must come before reconnect, or the replay would meet the same 503 again.
    nas.server().clearFaults();
    const QSet<QString> ids(c.ids.cbegin(), c.ids.cend());
    if (c.refusedNow) {
      EXPECT_EQ(state().notices, QStringList{"Couldn't finish a change — 2 items was not deleted."});
      EXPECT_EQ(controller->rejectedDeletes(), ids);
      EXPECT_EQ(discarded, ids);
      EXPECT_EQ(sharingReloads, 1);
      EXPECT_EQ(queue.length(), 0);
      settle([&] { return controller->entryById(c.ids[0]) != nullptr; });  // the reload shows them again
      controller->clearNotices();
    } else {
      EXPECT_TRUE(state().notices.isEmpty());
      ASSERT_EQ(queue.length(), 1);
      EXPECT_EQ(queue.mutations()[0].payload.value("label").toString(), QStringLiteral("2 items"));
      EXPECT_EQ(queue.mutations()[0].payload.value("ids").toStringList(), c.ids);
      const int sent = deletes();
      reconnect();
      // Both ids go out in a single request.
      EXPECT_EQ(deletes(), sent + 1);
      EXPECT_EQ(queue.length(), 0);
      EXPECT_FALSE(fakes::entryOf(nas, "p").has_value());
      EXPECT_TRUE(state().notices.isEmpty());
    }
  }
}

// Offline, the delete goes straight to the queue. As long as it waits there an undo only has to
// take it out again and restore the entries, so the later reconnect finds nothing to send.
TEST_F(FilesControllerTest, AnOfflineDeleteIsQueuedAndItsUndoBeforeReconnectRestoresEverything) {
  openPhotos();
  offline = true;
  const QList<FileEntry> removed = controller->deleteEntries({QStringLiteral("f")});
  run(controller->pendingDeletes());
  EXPECT_EQ(deletes(), 0);
  ASSERT_EQ(queue.length(), 1);
  EXPECT_EQ(queue.mutations()[0].payload.value("label").toString(), QStringLiteral("Photos"));
  EXPECT_EQ(queue.mutations()[0].payload.value("ids").toStringList(), QStringList{"f"});
  // One for each removed entry, although the payload names only "f": the undo has to find the
  // queued delete from a or b as well.
  EXPECT_EQ(controller->queuedDeleteJobs().size(), 3);
  const QSet<QString> restored = undo(removed);
  EXPECT_EQ(restored, (QSet<QString>{"f", "a", "b"}));
  EXPECT_EQ(queue.length(), 0);
  EXPECT_TRUE(controller->queuedDeleteJobs().isEmpty());
  EXPECT_NE(controller->entryById(QStringLiteral("a")), nullptr);
  offline = false;
  reconnect();
  EXPECT_EQ(deletes(), 0);
}

// The fault is set while the delete still waits, so the refusal comes with the replay. The undo
// that follows returns the refused ids and forgets them, which leaves rejectedDeletes empty.
TEST_F(FilesControllerTest, ARefusedReplayGivesItsNoticeAndAnUndoReportsTheRefusedIds) {
  openPhotos();
  offline = true;
  const QList<FileEntry> removed = controller->deleteEntries({QStringLiteral("f")});
  nas.server().setFault("DELETE", "/api/v1/files", answer(403, "PERMISSION_DENIED"));
  const int listed = listings(nas);
  offline = false;
  reconnect();
  EXPECT_EQ(state().notices, QStringList{"Couldn't finish a change made offline — Photos was not deleted."});
  EXPECT_EQ(controller->rejectedDeletes(), (QSet<QString>{"f", "a", "b"}));
  EXPECT_EQ(discarded, (QSet<QString>{"f", "a", "b"}));
  EXPECT_EQ(sharingReloads, 1);
  settle([&] { return listings(nas) > listed; });
  const QSet<QString> refused = undo(removed);
  EXPECT_EQ(refused, (QSet<QString>{"f", "a", "b"})) << "nothing to restore from the trash";
  EXPECT_TRUE(controller->rejectedDeletes().isEmpty());
  controller->clearNotices();
  EXPECT_TRUE(state().notices.isEmpty());
}

// One refused change is named by the item with its old name, because the rename did not happen.
// Two refusals in the same replay are merged into a count.
TEST_F(FilesControllerTest, RefusedOfflineChangesGiveOneNotice) {
  openPhotos();
  struct Case {
    const char* renamed;
    const char* deleted;  // none: only the rename
    const char* notice;
  };
  const Case cases[] = {{"x", nullptr, "Couldn't finish a change made offline — x.txt was not renamed."},
                        {"y", "f", "Couldn't finish 2 changes made offline."}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.notice);
    sharingReloads = 0;
    offline = true;
    const QString id = QString::fromLatin1(c.renamed);
    controller->rename(id, QStringLiteral("renamed.txt"));
    // The rename shows locally at once, before the queue has sent it.
    EXPECT_EQ(controller->entryById(id)->name, QStringLiteral("renamed.txt"));
    if (c.deleted) controller->deleteEntries({QString::fromLatin1(c.deleted)});
    nas.server().setFault("*", "/api/v1/files/{id}/rename", answer(403, "PERMISSION_DENIED"));
    nas.server().setFault("DELETE", "/api/v1/files", answer(403, "PERMISSION_DENIED"));
    offline = false;
    reconnect();
    nas.server().clearFaults();
    EXPECT_EQ(state().notices, QStringList{QString::fromUtf8(c.notice)});
    // Only a refused delete reloads the sharing data; a refused rename does not.
    EXPECT_EQ(sharingReloads, c.deleted ? 1 : 0);
    controller->clearNotices();
  }
}

// Placeholders appear for the whole loaded subtree: "new-1" for the folder under the target, then
// "new-2" and "new-3" for its two files under "new-1". The counter goes on with the next paste, so
// that one starts at "new-4" and ids are not used twice.
TEST_F(FilesControllerTest, CopyPlaceholdersAreNumberedForTheControllersLifeAndGiveWayToOneReload) {
  openPhotos();
  put(nas, "g", "Target", "top", true);
  run(controller->refreshFolder());
  controller->copyToClipboard({QStringLiteral("f")});
  run(controller->openFolder(QStringLiteral("g")));
  const int listed = listings(nas);
  controller->paste();
  QStringList ids;
  for (const FileEntry& e : state().entries)
    if (e.id.startsWith(QLatin1String("new-"))) ids << e.id + QLatin1Char('<') + e.parentId.value_or(QString());
  EXPECT_EQ(ids, (QStringList{"new-1<g", "new-2<new-1", "new-3<new-1"}));
  EXPECT_TRUE(state().clipboard.isEmpty());
  settle([&] { return controller->entryById(QStringLiteral("new-1")) == nullptr; });
  EXPECT_EQ(listings(nas), listed + 1) << "one silent reload";
  EXPECT_EQ(nas.server().requestCount("POST", "/api/v1/files/copy"), 1);
  EXPECT_EQ(namesOf(controller->visibleEntries()), QStringList{"Photos"}) << "the NAS's copy replaced new-1";

  controller->copyToClipboard({QStringLiteral("a")});
  controller->paste();
  EXPECT_NE(controller->entryById(QStringLiteral("new-4")), nullptr);
  settle([&] { return controller->entryById(QStringLiteral("new-4")) == nullptr; });
  EXPECT_EQ(listings(nas), listed + 2);
}

// Cut and rename change the folder itself and need the right to write, whereas copying only reads
// from it. The refused paste leaves the clipboard as it was, so it can still be used in another
// folder.
TEST_F(FilesControllerTest, AReadOnlyFolderBlocksCutPasteAndRenameButNotCopy) {
  fakes::addDriveRoot(nas, "d", "top");
  put(nas, "ro", "Locked", "top", true, json{{"can_write", false}});
  put(nas, "x", "x.txt", "ro");
  run(controller->openDrive(QStringLiteral("d"), QStringLiteral("Drive")));
  run(controller->openFolder(QStringLiteral("ro")));
  ASSERT_FALSE(state().canWrite());
  controller->cutToClipboard({QStringLiteral("x")});
  EXPECT_TRUE(state().clipboard.isEmpty());
  controller->copyToClipboard({QStringLiteral("x")});
  EXPECT_EQ(state().clipboard, QStringList{"x"});
  EXPECT_FALSE(state().clipboardIsCut);
  controller->paste();
  EXPECT_EQ(state().clipboard, QStringList{"x"}) << "nothing pasted";
  controller->rename(QStringLiteral("x"), QStringLiteral("y.txt"));
  EXPECT_EQ(controller->entryById(QStringLiteral("x"))->name, QStringLiteral("x.txt"));
  // Gives a request that was started by mistake the chance to reach the server before the counts
  // are checked.
  test::drainEvents();
  EXPECT_EQ(queue.length(), 0);
  EXPECT_TRUE(nas.server().requests("POST", "*").empty());
  EXPECT_TRUE(nas.server().requests("PUT", "*").empty());
}

// The current folder is the cut folder itself, so a move would make it its own parent. The paste
// must leave the parent, the clipboard and the server alone.
TEST_F(FilesControllerTest, ACutPastedIntoItselfOrBelowChangesNothing) {
  openPhotos();
  controller->cutToClipboard({QStringLiteral("f")});
  run(controller->openFolder(QStringLiteral("f")));
  controller->paste();
  EXPECT_EQ(state().clipboard, QStringList{"f"});
  EXPECT_EQ(controller->entryById(QStringLiteral("f"))->parentId, QStringLiteral("top"));
  test::drainEvents();
  EXPECT_TRUE(nas.server().requests("PUT", "/api/v1/files/move").empty());
}

TEST_F(FilesControllerTest, CreateFolderHereAnswersWithTheTextToShow) {
  openPhotos();
  put(nas, "taken", "Taken", "top", true);
  const auto create = [this](const QString& name) {
    std::optional<QString> out;
    test::runTaskVirtual(
        [](FilesController& c, QString n, std::optional<QString>& o) -> QCoro::Task<void> {
          o = co_await c.createFolderHere(std::move(n));
        }(*controller, name, out),
        timers);
    return out;
  };
  // An empty optional means that the folder was created and there is nothing to tell the user.
  EXPECT_EQ(create(QStringLiteral("New")), std::nullopt);
  EXPECT_NE(std::find(namesOf(controller->visibleEntries()).cbegin(), namesOf(controller->visibleEntries()).cend(),
                      QStringLiteral("New")),
            namesOf(controller->visibleEntries()).cend())
      << "the reload came before the answer";
  nas.server().setFault("POST", "/api/v1/files/mkdir", answer(409, "CONFLICT_NAME_EXISTS", 1));
  EXPECT_EQ(create(QStringLiteral("Taken")), QStringLiteral("A folder or file named \"Taken\" already exists here."));
  offline = true;
  // A text does not have to mean failure: offline, the creation is queued and the text says when
  // it will happen.
  EXPECT_EQ(create(QStringLiteral("Later")),
            QStringLiteral("You are offline. \"Later\" will be created when you are back online."));
  EXPECT_EQ(queue.length(), 1);
}

// The host moves the notices out of the controller's state into the window's queue as they appear,
// so the state is empty while the window still shows the first one. The second notice waits until
// the first has had its full time.
TEST_F(FilesControllerTest, TheNoticeHostShowsEachNoticeInOrderForFourSecondsAndEmptiesTheList) {
  openPhotos();
  // Declared before the host that refers to it, so the host is destroyed first.
  NoticeQueue window(timers);
  FilesNoticeHost host(*controller, window);
  nas.server().setFault("DELETE", "/api/v1/files", answer(403, "PERMISSION_DENIED"));
  controller->deleteEntries({QStringLiteral("x")});
  run(controller->pendingDeletes());
  controller->deleteEntries({QStringLiteral("f")});
  run(controller->pendingDeletes());
  EXPECT_TRUE(state().notices.isEmpty());
  EXPECT_EQ(window.message(), QStringLiteral("Couldn't finish a change — x.txt was not deleted."));
  timers.advance(NoticeQueue::kDefaultDurationMs);
  EXPECT_EQ(window.message(), QStringLiteral("Couldn't finish a change — Photos was not deleted."));
  timers.advance(NoticeQueue::kDefaultDurationMs);
  EXPECT_FALSE(window.showing());
  test::drainEvents();
}

}  // namespace
}  // namespace lk

/*
 * Runs the offline code against a fake NAS inside one gtest fixture. SetUp links the pieces in
 * order: routes, user and token, then the client, the uploader and repository that use it, and
 * last the store. The store, the cache folder, the fake NAS and the fixture's settings carry state
 * from one pass() to the next, while each pass builds its own cache service, upload service and
 * queue. Two virtual clocks are kept apart: timers_ drives requests and the pass, and clock_
 * supplies the fixed wall time for stamps.
 */
#pragma once

// The offline pass's and controller's tests: a fake NAS with a signed-in owner, the
// file API over it, and one user's offline index and cache folder.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTimeZone>

#include <sys/stat.h>

#include <fcntl.h>

#include <memory>
#include <string>
#include <vector>

#include "fakes/fake_nas.h"
#include "fakes/file_api_routes.h"
#include "fakes/offline_files.h"
#include "fakes/upload_routes.h"
#include "features/files/files_repository.h"
#include "features/files/upload/uploader.h"
#include "features/offline/offline_cache_service.h"
#include "features/offline/offline_paths.h"
#include "features/offline/offline_store.h"
#include "features/offline/offline_sync.h"
#include "features/offline/offline_upload_queue.h"
#include "features/offline/offline_upload_service.h"
#include "support/nas_test_client.h"
#include "support/test_support.h"
#include "support/virtual_timer_source.h"

namespace lk::test {

namespace fk = fakes;

// Reads through the pointer on each call and returns a copy, so a store or cache service built
// earlier follows a later change to the fixture's root_.
inline QCoro::Task<QString> offlineRootAt(const QString* root) { co_return QString(*root); }
inline QCoro::Task<ClientLink> offlineLinkOf(const ClientLink* link) { co_return ClientLink(*link); }

// A file that cannot be opened gives the same empty array as an empty file, so a test that must
// tell them apart has to check existence too.
inline QByteArray readAll(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return QByteArray();
  return file.readAll();
}

// The parent folders are made first because QFile::open does not create them. A failed open
// returns silently and shows up only in what the test checks later.
inline void writeFile(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).path());
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return;
  file.write(bytes);
}

// Splits milliseconds into whole seconds and nanoseconds: 1500 becomes 1 s and 500000000 ns. The
// access time gets the same value.
inline void setMtime(const QString& path, qint64 ms) {
  timespec times[2];
  times[0].tv_sec = ms / 1000;
  times[0].tv_nsec = (ms % 1000) * 1000000;
  times[1] = times[0];
  ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0);
}

class OfflineNasTest : public ::testing::Test {
public:
  // The cache folder's key: the fake's address.
  void SetUp() override {
    fk::installFileApiRoutes(nas_);
    fk::installUploadRoutes(nas_);
    const auto user = nas_.addUser("owner@example.test", "Owner", "owner");
    token_ = nas_.signIn(user.id).accessToken;
    client_ = nasTestClient(nas_.baseUrl(), token_, timers_);
    // The client is fetched through a lambda on each use, not captured as a pointer, so client_
    // must stay set while uploads run.
    uploader_ = std::make_unique<Uploader>([this] { return client_; }, nullptr, [] { return false; },
                                           []() -> QCoro::Task<void> { co_return; }, timers_);
    // The second lambda dereferences uploader_ when called, so no upload may start through this
    // repository once TearDown has reset the uploader.
    repo_ = std::make_shared<FilesRepository>(
        [this] { return client_; }, [this](const std::optional<QString>&) -> Uploader& { return *uploader_; }, timers_);
    // Fixed before any row, pin or stamp is made, so the times a test compares do not depend on
    // the day it runs.
    clock_.setWallClock(QDateTime(QDate(2026, 3, 5), QTime(14, 0), QTimeZone::utc()));
    appSupport_ = dir_.path();
    root_ = dir_.file(QStringLiteral("larkspen-users/u-aaaa"));
    QDir().mkpath(root_);
    nasKey_ = offlineNasDeviceIdFromUrl(QString::fromStdString(nas_.baseUrl()));
    // The store keeps the address of root_ and is handed clock_. Both are declared before store_,
    // so they are destroyed after it; keep that order when adding members.
    store_ =
        std::make_unique<FileOfflineStore>([this] { return offlineRootAt(&root_); }, clock_, [](const QString&) {});
  }
  // The uploader and repository go before the client is closed, because both reach the client
  // through this fixture.
  void TearDown() override {
    uploader_.reset();
    repo_.reset();
    client_->close();
  }

  QString cacheFolder() const { return root_ + QStringLiteral("/offline/") + nasKey_; }
  // The result is dereferenced unchecked, so id and name must be ones that offlineCachePath
  // accepts.
  QString cachePath(const QString& id, const QString& name) const {
    return *offlineCachePath(root_, nasKey_, id, name);
  }

  // The download lambda owns its own share of the repository, while root and beforeRename go
  // through the fixture, which must outlive the service. beforeRename_ is looked up at call time,
  // so a test may set it after the deps are built.
  OfflineCacheService::Deps cacheDeps() {
    OfflineCacheService::Deps deps;
    deps.store = store_.get();
    std::shared_ptr<FilesRepository> repo = repo_;
    deps.download = [repo](QString id) { return repo->download(std::move(id)); };
    deps.nasKey = nasKey_;
    deps.root = [this] { return offlineRootAt(&root_); };
    deps.guardRoot = appSupport_;
    deps.clock = &clock_;
    deps.maxBytes = maxBytes_;
    deps.beforeRename = [this] {
      if (beforeRename_) beforeRename_();
    };
    return deps;
  }

  // One pass with its own upload service and queue, on virtual time.
  OfflineRunResult pass(qint64 budget = OfflineSettings::kDefaultBudgetBytes) {
    // The cache limit and the settings' budget get the same number. It stays in maxBytes_ after
    // the pass, so a later cacheDeps() carries it too.
    maxBytes_ = budget;
    OfflineUploadService::Deps uploadDeps;
    uploadDeps.store = store_.get();
    uploadDeps.files = [this] { return repo_; };
    uploadDeps.timers = &clock_;
    uploadDeps.debug = [](const QString&) {};
    OfflineUploadService uploads(std::move(uploadDeps));
    OfflineSettings settings;
    settings.budgetBytes = budget;
    // A new queue for each pass: rows held back after a refusal in one pass are not held in the
    // next.
    OfflineUploadQueue queue([this] { return offlineLinkOf(&link_); }, [settings] { return settings; }, *store_,
                             uploads, [](const QString&) {});
    OfflinePassDeps deps;
    deps.store = store_.get();
    deps.cache = std::make_shared<OfflineCacheService>(cacheDeps());
    deps.files = repo_;
    deps.settings = settings;
    // Captures the local queue by reference, which works because the pass is run to its end below,
    // before the queue and the upload service leave scope. The count goes up before the drain, so
    // drains that come back busy or unreachable count as well.
    deps.drain = [&queue, this](bool manual) {
      ++drains_;
      return queue.drain(manual);
    };
    return runTaskVirtual(runOfflineSync(std::move(deps)), timers_);
  }

  // A NAS file with its content and checksum in `parent`.
  void nasFile(const std::string& id, const std::string& name, const std::string& content,
               const std::string& parent = fk::kDefaultRootId, int64_t version = 1) {
    fk::FakeEntry entry;
    entry.id = id;
    entry.name = name;
    entry.parentId = parent;
    entry.version = version;
    fk::putIndexedFile(nas_, entry, content);
  }
  void nasFolder(const std::string& id, const std::string& name, const std::string& parent = fk::kDefaultRootId) {
    fk::FakeEntry folder;
    folder.id = id;
    folder.name = name;
    folder.parentId = parent;
    folder.isDir = true;
    fk::putEntry(nas_, folder);
  }
  void pin(const QString& id, bool folder) {
    runTask(store_->putPin(OfflinePin{id, folder, QString(), CardTime::local(clock_.now())}));
  }
  // A cached clean copy on disk, as a finished download leaves it; its NAS entry
  // matches unless the test changes it.
  OfflineEntry cachedRow(const std::string& id, const std::string& name, const std::string& content,
                         qint64 lastUsedMs) {
    // The NAS entry has to exist first: its updatedAt is read back through entryOf further down.
    nasFile(id, name, content);
    const QString fileId = QString::fromStdString(id);
    const QString path = cachePath(fileId, QString::fromStdString(name));
    // Written before the modification time is set, since writing would move that time to the real
    // present.
    writeFile(path, QByteArray::fromStdString(content));
    OfflineEntry row;
    row.fileId = fileId;
    row.name = QString::fromStdString(name);
    row.parentId = QStringLiteral("root");
    row.sizeBytes = static_cast<qint64>(content.size());
    row.checksum = QString::fromStdString(fk::offlineSha256Hex(content));
    row.updatedAt = CardTime::parse(QString::fromStdString(fk::entryOf(nas_, id)->updatedAt));
    row.state = OfflineEntryState::cached;
    row.cachedAt = CardTime(QDateTime::fromMSecsSinceEpoch(lastUsedMs, QTimeZone::utc()));
    row.lastAccessAt = row.cachedAt;
    row.localPath = path;
    row.baseChecksum = row.checksum;
    row.baseVersion = 1;
    // Stamped well after the file's time: the fast path of the dirty check holds.
    setMtime(path, lastUsedMs);
    // Time and size equal those of the file on disk, so the copy counts as unedited until a test
    // writes to it.
    row.baseMtimeMs = lastUsedMs;
    row.baseSizeBytes = row.sizeBytes;
    row.baseStampedAtMs = lastUsedMs + 10000;
    runTask(store_->putEntry(row));
    runTask(store_->flush());
    return row;
  }
  std::optional<OfflineEntry> row(const QString& id) { return runTask(store_->entry(id)); }
  QList<OfflineEntry> rows() { return runTask(store_->entries()); }
  // Requests for the files root are recorded under the same route pattern, so they are left out
  // here and counted by roots().
  int gets() const {
    int n = 0;
    for (const fk::HttpRequest& r : nas_.server().requests("GET", fk::kFileRoute))
      if (r.path != fk::kFilesRootRoute) ++n;
    return n;
  }
  int roots() const { return nas_.server().requestCount("GET", fk::kFilesRootRoute); }
  int listings() const { return nas_.server().requestCount("GET", fk::kFilesRoute); }
  int downloads() const { return nas_.server().requestCount("GET", fk::kContentRoute); }

  fk::FakeNas nas_;
  VirtualTimerSource timers_;
  VirtualTimerSource clock_;  // never advanced: cachedAt, stamps, pins
  TempDir dir_;
  std::string token_;
  QString appSupport_;
  QString root_;
  QString nasKey_;
  ClientLink link_ = ClientLink::wifi;
  std::shared_ptr<HttpClient> client_;
  std::unique_ptr<Uploader> uploader_;
  std::shared_ptr<FilesRepository> repo_;
  std::unique_ptr<FileOfflineStore> store_;
  std::function<void()> beforeRename_;
  int drains_ = 0;
  std::optional<qint64> maxBytes_;
};

}  // namespace lk::test

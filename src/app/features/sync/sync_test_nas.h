/*
 * Gives sync tests a fake NAS and the real client code wired against it. SetUp installs the
 * routes, registers one sync folder, signs a user in and builds the client; the repositories and
 * the transfer reach that client through callbacks. Tests then place local files, run tasks on
 * virtual time and compare contents or request counts. The hook lets a test act in the middle of a
 * transfer, just before a chosen request goes out.
 */
#pragma once

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <exception>
#include <memory>
#include <string>

#include <utime.h>

#include "core/api/api_exception.h"
#include "core/http/http_interceptor.h"
#include "core/storage/memory_secure_storage.h"
#include "fakes/fake_nas.h"
#include "fakes/file_api_routes.h"
#include "fakes/sync_routes.h"
#include "features/files/files_repository.h"
#include "features/sync/sync_repository.h"
#include "features/sync/sync_throttle_store.h"
#include "features/sync/sync_transfer.h"
#include "support/nas_test_client.h"
#include "support/test_support.h"
#include "support/virtual_timer_source.h"

namespace lk::test {

// Runs a callback on requests whose path ends with a suffix (before they go out).
class PathHook final : public HttpInterceptor {
public:
  // The action runs to its end before the request goes on, so a change it makes is in place when
  // the NAS answers. Without an action requests pass untouched.
  QCoro::Task<InterceptorAction> onRequest(HttpRequest& request, HttpClient&) override {
    if (action && request.path.endsWith(suffix)) action(request.path);
    co_return InterceptorAction::next();
  }
  QString suffix;
  std::function<void(const QString&)> action;
};

// A fake NAS with one sync folder ("sf-1", its own folder "sync-root" in the file
// tree), a client on virtual time, the sync and file repositories, the transfer and
// a local folder for the pair.
class SyncNasFixture : public ::testing::Test {
public:
  static constexpr const char* kFolder = "sf-1";
  static constexpr const char* kRootId = "sync-root";

  void SetUp() override {
    fakes::installSyncRoutes(nas_);
    fakes::FakeEntry root;
    root.id = kRootId;
    root.name = "Synced";
    root.parentId = fakes::kDefaultRootId;
    root.isDir = true;
    // The entry has the same id that the sync folder below refers to, so the folder's root exists
    // in the file tree.
    fakes::putEntry(nas_, root);
    {
      fakes::SyncRouteState& st = state();
      // Held for this block only, so it is released before the later calls on nas_.
      std::lock_guard lock(st.mutex);
      st.folders.push_back({kFolder, kRootId, true});
    }
    const std::string me = nas_.addUser("me@example.test", "Me", "owner").id;
    client_ = nasTestClient(nas_.baseUrl(), nas_.signIn(me).accessToken, timers_);
    client_->addInterceptor(hook_);
    QDir().mkpath(localRoot());
  }
  void TearDown() override { client_->close(); }

  fakes::SyncRouteState& state() { return fakes::syncRouteState(nas_); }
  QString localRoot() const { return dir_.path() + QStringLiteral("/local"); }
  QString localPath(const QString& relative) const { return localRoot() + u'/' + relative; }

  // Returns a new value on each call, so a test can change its copy. The ids match what SetUp
  // registers.
  SyncPair pair() const {
    SyncPair p;
    p.id = QStringLiteral("pair-1");
    p.syncFolderId = QString::fromLatin1(kFolder);
    p.nasFolderId = QString::fromLatin1(kRootId);
    p.localRoot = localRoot();
    return p;
  }

  // A local file with a time of its own (seconds after 2025-01-01), so that two
  // writes within one clock tick still differ.
  void writeLocal(const QString& relative, const QByteArray& bytes, qint64 secondsOn = 0) {
    const QString path = localPath(relative);
    writeFile(path, bytes);
    // Zero keeps the time the write itself gave. With 5 the file gets 1735689605, five seconds
    // into 2025 in UTC; utime counts whole seconds, so writes that must differ need different
    // values.
    if (secondsOn > 0) {
      struct utimbuf times {};
      times.actime = times.modtime = 1735689600 + secondsOn;
      ::utime(QFile::encodeName(path).constData(), &times);
    }
  }
  QByteArray readLocal(const QString& relative) const {
    QFile file(localPath(relative));
    // The marker keeps a missing file apart from an empty one in a comparison.
    if (!file.open(QIODevice::ReadOnly)) return QByteArray("<missing>");
    return file.readAll();
  }
  bool localExists(const QString& relative) const { return QFileInfo::exists(localPath(relative)); }
  std::string nasContent(const std::string& path) {
    return fakes::syncFileContent(nas_, kFolder, path).value_or("<missing>");
  }
  void setThrottle(qint64 up, qint64 down) { runTask(throttle_.write(SyncThrottle{up, down})); }
  int count(const std::string& method, const std::string& path) { return nas_.server().requestCount(method, path); }
  // The folder id is spelled out in the path, so it has to change together with kFolder.
  int applies() { return count("POST", "/api/v1/sync/folders/sf-1/apply"); }
  int chunkUploads() { return count("POST", "/api/v1/sync/chunks"); }

  // Runs the task on virtual time and returns what it threw, or null when it finished, so a test
  // can look into the exception.
  template <typename T>
  std::exception_ptr failureOf(QCoro::Task<T> task) {
    try {
      runTaskVirtual(std::move(task), timers_);
    } catch (...) {
      return std::current_exception();
    }
    return nullptr;
  }

  // Declared first and so destroyed last, as the client, the repositories and the transfer below
  // are given it.
  VirtualTimerSource timers_;
  fakes::FakeNas nas_;
  std::shared_ptr<HttpClient> client_;
  std::shared_ptr<PathHook> hook_ = std::make_shared<PathHook>();
  TempDir dir_;
  // The callback reads client_ when it is called. At this point client_ is still null, and SetUp
  // fills it later.
  std::shared_ptr<SyncRepository> repo_ = std::make_shared<SyncRepository>([this] { return client_; }, timers_);
  std::shared_ptr<FilesRepository> files_ =
      std::make_shared<FilesRepository>([this] { return client_; }, nullptr, timers_);
  std::shared_ptr<MemorySecureStorage> storage_ = std::make_shared<MemorySecureStorage>();
  // Must stay below storage_, which it is built from, and above transfer_, which keeps a pointer
  // to it.
  SecureSyncThrottleStore throttle_{storage_};
  std::shared_ptr<SyncTransfer> transfer_ = std::make_shared<SyncTransfer>(SyncTransfer::Deps{
      .repository = [this] { return repo_; },
      .files = [this] { return files_; },
      .throttle = &throttle_,
      .timers = &timers_,
      .clock = {},
      .wait = {},
  });
};

}  // namespace lk::test

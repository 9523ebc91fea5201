/*
 * Stands up the encryption module, a files repository and an uploader over one shared client of
 * the NAS process. The constructor blocks through the whole start: it prepares and commits the
 * setup with the passphrase "pass", then creates the folder V under the root. A test therefore
 * gets finished state from the accessors and awaits nothing first.
 */
#pragma once

// The encryption feature over a fake-nas process, in real time: a client of the
// process's signed-in user, encryption set up, and one encrypted top folder.

#include <QDir>

#include <memory>

#include "features/e2ee/e2ee_flows.h"
#include "features/e2ee/e2ee_module.h"
#include "features/e2ee/e2ee_session.h"
#include "features/files/files_repository.h"
#include "features/files/upload/uploader.h"
#include "support/nas_test_client.h"
#include "support/upload_process.h"

namespace lk::e2ee_test {

// The dependency lambdas hold this, so the object must stay where it was built; the unique_ptr
// member and the declared destructor rule out copying and moving.
class E2eeOverProcess {
public:
  // sealedFolder: where sealed copies wait (it must exist).
  E2eeOverProcess(const test::FakeNasProcess& nas, QString sealedFolder)
      : client_(test::nasTestClient(nas.baseUrl(), nas.accessToken(), timers_)),
        uploader_([this] { return client_; }, nullptr, [] { return false; }, []() -> QCoro::Task<void> { co_return; },
                  timers_),
        files_(std::make_shared<FilesRepository>(
            [this] { return client_; }, [this](const std::optional<QString>&) -> Uploader& { return uploader_; },
            timers_)) {
    E2eeDeps deps;
    deps.timers = &timers_;
    deps.mainClient = [this] { return client_; };
    deps.activeUploader = [this] { return &uploader_; };
    deps.uploaderFor = [this](const QString&) { return &uploader_; };
    deps.filesRepository = [this] { return files_; };
    deps.privateFolder = [sealedFolder] { return sealedFolder; };
    module_ = std::make_unique<E2eeModule>(std::move(deps));
    const E2eePendingSetup pending = test::runTask(module_->e2eeSession().prepareSetup(QStringLiteral("pass")), 60'000);
    // Commits what prepareSetup returned, before the encrypted folder is created below.
    test::runTask(module_->e2eeSession().commitSetup(pending, false), 60'000);
    root_ = test::runTask(files_->root(), 60'000);
    const FileEntry made =
        test::runTask(module_->e2eeFlows()->createEncryptedFolder(root_, QStringLiteral("V")), 60'000);
    vault_ = test::runTask(files_->get(made.id), 60'000);
  }
  ~E2eeOverProcess() {
    // The module goes before the client is closed, since its dependencies reach the client,
    // uploader and repository here.
    module_.reset();
    client_->close();
  }

  E2eeFlows& flows() { return *module_->e2eeFlows(); }
  FilesRepository& files() { return *files_; }
  Uploader& uploader() { return uploader_; }
  const FileEntry& root() const { return root_; }
  // The encrypted top folder as the NAS lists it.
  const FileEntry& vault() const { return vault_; }

private:
  // Declared first, so it is built before the members that take it and destroyed after them.
  QtTimerSource timers_;
  std::shared_ptr<HttpClient> client_;
  Uploader uploader_;
  std::shared_ptr<FilesRepository> files_;
  std::unique_ptr<E2eeModule> module_;
  FileEntry root_;
  FileEntry vault_;
};

}  // namespace lk::e2ee_test

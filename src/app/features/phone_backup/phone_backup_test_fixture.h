/*
 * Builds the stack for backup tests afresh before each test, in order of need: routes on the fake
 * server, then a user, then a client with that user's token, then the uploader and repositories
 * that reach the client through callbacks. Tests that override SetUp or TearDown must call these
 * versions, or the pointers stay null and the client stays open.
 */
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "core/http/http_client.h"
#include "fakes/data_plane_routes.h"
#include "fakes/fake_nas.h"
#include "fakes/file_api_routes.h"
#include "fakes/phone_backup_routes.h"
#include "fakes/upload_routes.h"
#include "features/drives/drives_repository.h"
#include "features/files/files_repository.h"
#include "features/files/upload/uploader.h"
#include "support/nas_test_client.h"
#include "support/virtual_timer_source.h"

namespace lk::test {

// A fake NAS with the file, upload, backup and data-plane routes and a signed-in
// owner, and the clients a backup run goes over, on virtual time.
class PhoneBackupNasTest : public ::testing::Test {
public:
  void SetUp() override {
    fakes::installFileApiRoutes(nas);
    fakes::installUploadRoutes(nas);
    fakes::installPhoneBackupRoutes(nas);
    fakes::installDataPlaneRoutes(nas);
    user = nas.addUser("owner@example.test", "Owner", "owner").id;
    client = nasTestClient(nas.baseUrl(), nas.signIn(user).accessToken, timers);
    // The callback returns the client member at the time of each call, so a client replaced by a
    // test is picked up. It captures this, which ties the uploader to the fixture's lifetime.
    uploader = std::make_unique<Uploader>([this] { return client; }, nullptr, [] { return false; },
                                          []() -> QCoro::Task<void> { co_return; }, timers);
    files = std::make_shared<FilesRepository>(
        [this] { return client; }, [this](const std::optional<QString>&) -> Uploader& { return *uploader; }, timers);
    drives = std::make_shared<DrivesRepository>([this] { return client; }, nullptr);
  }
  void TearDown() override {
    // From here on the callback given to the files repository would dereference a null pointer, so
    // uploads must have ended before teardown.
    uploader.reset();
    client->close();
  }

  VirtualTimerSource timers;
  fakes::FakeNas nas;
  std::string user;
  std::shared_ptr<HttpClient> client;
  std::unique_ptr<Uploader> uploader;
  std::shared_ptr<FilesRepository> files;
  std::shared_ptr<DrivesRepository> drives;
};

}  // namespace lk::test

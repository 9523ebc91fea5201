/*
 * Runs HttpAlbumImportRepository against a fake NAS over HTTP and checks both directions: the
 * exact bodies it sends, and the models or exceptions it makes of the answers. The fixture signs a
 * user in and gives the repository that user's client. Failures are provoked through the fake's
 * state, through injected faults or through a closed port, and are then checked by type and by
 * user text.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/api/api_exception.h"
#include "core/utils/json/json_read.h"
#include "fakes/album_import_routes.h"
#include "fakes/fake_http_server.h"
#include "fakes/fake_nas.h"
#include "features/sharing/album_import_repository.h"
#include "support/nas_test_client.h"
#include "support/test_support.h"
#include "support/virtual_timer_source.h"

namespace lk {
namespace {

namespace fk = fakes;

const QString kLink = QStringLiteral("https://other.example.test/s/album1");
const QString kLockedLink = QStringLiteral("https://other.example.test/s/locked");

// SetUp installs the routes before it fills their state with two albums, then signs in to get the
// token the client needs. The repository asks for client_ at each call, so it can be built before
// SetUp has set it.
class AlbumImportRepositoryTest : public ::testing::Test {
public:
  void SetUp() override {
    fk::installAlbumImportRoutes(nas_);
    fk::AlbumImportState& st = fk::albumImportState(nas_);
    {
      // The lock covers just this block, so it is free again before the first request reaches the
      // fake.
      std::lock_guard lock(st.mutex);
      // The title and the count of 12 come back in the tests as albumName and filesTotal.
      st.sources[kLink.toStdString()] = {"Wedding", "other.example.test", "", true, 12};
      st.sources[kLockedLink.toStdString()] = {"Locked", "other.example.test", "pw", true, 3};
    }
    const std::string me = nas_.addUser("me@example.test", "Me", "owner").id;
    client_ = test::nasTestClient(nas_.baseUrl(), nas_.signIn(me).accessToken, timers_);
  }
  void TearDown() override { client_->close(); }

  std::string lastBody(const std::string& method, const std::string& path) {
    const auto seen = nas_.server().requests(method, path);
    return seen.empty() ? std::string("<none>") : seen.back().body;
  }
  // What the error guard made of a failing call.
  template <typename T>
  std::exception_ptr failureOf(QCoro::Task<T> task) {
    try {
      test::runTask(std::move(task));
    } catch (const std::exception&) {
      // The pointer keeps the exception's real type, so a test can both read its user text and
      // rethrow it to check the type.
      return std::current_exception();
    }
    // This marks the test as failed but does not stop it, so a value must still be returned.
    ADD_FAILURE() << "no failure";
    return nullptr;
  }

  // Declared before client_, so the timers are destroyed after the client that was made with them.
  test::VirtualTimerSource timers_;
  fk::FakeNas nas_;
  std::shared_ptr<HttpClient> client_;
  HttpAlbumImportRepository repo_{[this] { return client_; }};
};

TEST_F(AlbumImportRepositoryTest, RequestsCarryOnlyWhatWasGiven) {
  const AlbumLinkPreview preview = test::runTask(repo_.preview(kLink, std::nullopt));
  // Comparing the whole text proves that no password key is sent, not even an empty or null one,
  // and it also fixes the key order.
  EXPECT_EQ(lastBody("POST", "/api/v1/album-imports/preview"), R"({"link":"https://other.example.test/s/album1"})");
  EXPECT_EQ(preview.albumName, QStringLiteral("Wedding"));
  EXPECT_FALSE(preview.requiresPassword);
  test::runTask(repo_.preview(kLockedLink, QStringLiteral("pw")));
  EXPECT_EQ(lastBody("POST", "/api/v1/album-imports/preview"),
            R"({"link":"https://other.example.test/s/locked","password":"pw"})");

  const AlbumImport job = test::runTask(repo_.create(QStringLiteral("dest"), kLink, std::nullopt));
  EXPECT_EQ(lastBody("POST", "/api/v1/album-imports"),
            R"({"link":"https://other.example.test/s/album1","dest_folder_id":"dest"})");
  EXPECT_EQ(job.state, AlbumImportState::scanning);
  EXPECT_EQ(job.filesTotal, 12);
  test::runTask(repo_.create(QStringLiteral("dest"), kLockedLink, QStringLiteral("pw")));
  EXPECT_EQ(lastBody("POST", "/api/v1/album-imports"),
            R"({"link":"https://other.example.test/s/locked","password":"pw","dest_folder_id":"dest"})");

  test::runTask(repo_.pause(job.id));
  test::runTask(repo_.resume(job.id));
  test::runTask(repo_.cancel(job.id));
  for (const char* verb : {"pause", "resume", "cancel"})
    EXPECT_EQ(lastBody("POST", "/api/v1/album-imports/" + job.id.toStdString() + "/" + verb), "") << verb;
  {
    fk::AlbumImportState& st = fk::albumImportState(nas_);
    std::lock_guard lock(st.mutex);
    // The states are set by hand so that the retry meets a failed job and the password a job
    // waiting for one. The test counts on the first created job being at index 0 and the locked
    // one at index 1.
    st.jobs[0]["state"] = "failed";
    st.jobs[1]["state"] = "needs_password";
  }
  test::runTask(repo_.retryFailed(job.id));
  EXPECT_EQ(lastBody("POST", "/api/v1/album-imports/" + job.id.toStdString() + "/retry"), "");
  const QList<AlbumImport> jobs = test::runTask(repo_.list());
  // A fatal check, because jobs[1] is read next and must exist.
  ASSERT_EQ(jobs.size(), 2);
  test::runTask(repo_.submitPassword(jobs[1].id, QStringLiteral("pw")));
  EXPECT_EQ(lastBody("POST", "/api/v1/album-imports/" + jobs[1].id.toStdString() + "/password"),
            R"({"password":"pw"})");
  // submitPassword returns no job, so its effect is read from a fresh list.
  EXPECT_EQ(test::runTask(repo_.list())[1].state, AlbumImportState::running);
}

TEST_F(AlbumImportRepositoryTest, TheErrorGuardNamesEveryFailure) {
  // A NAS code is an AlbumImportException with that code.
  const auto wrong = failureOf(repo_.create(QStringLiteral("dest"), kLockedLink, QStringLiteral("no")));
  EXPECT_EQ(albumImportErrorCopy(wrong), QStringLiteral("That password is not right."));
  const auto state = failureOf(repo_.resume(QStringLiteral("missing")));
  EXPECT_EQ(albumImportErrorCopy(state), QStringLiteral("That album is no longer in the list."));

  // A NAS that does not know album imports: 404 without an error body.
  {
    fk::AlbumImportState& st = fk::albumImportState(nas_);
    std::lock_guard lock(st.mutex);
    st.unsupported = true;
  }
  const auto unsupported = failureOf(repo_.list());
  // Rethrown by hand because EXPECT_THROW would check the type but not the code. The specific
  // handler has to stand before the one for std::exception, which would catch it too.
  try {
    std::rethrow_exception(unsupported);
  } catch (const AlbumImportException& e) {
    EXPECT_EQ(e.code(), QStringLiteral("UNSUPPORTED"));
  } catch (const std::exception&) {
    ADD_FAILURE() << "not an AlbumImportException";
  }
  EXPECT_EQ(albumImportErrorCopy(unsupported), QStringLiteral("This Larkspen needs an update to save albums."));

  // Another status without a body stays the client's failure.
  fk::Fault bare;
  // A 502 with no error code is neither a code of the NAS nor a 404, so the guard passes it on as
  // ApiException.
  bare.status = 502;
  bare.body = "";
  nas_.server().setFault("*", "*", bare);
  const auto gateway = failureOf(repo_.list());
  EXPECT_THROW(std::rethrow_exception(gateway), ApiException);
  EXPECT_EQ(albumImportErrorCopy(gateway), QStringLiteral("Your Larkspen could not be reached. Try again."));
  // A fault stays set until it is cleared, so each case clears its own before the next one.
  nas_.server().clearFaults();

  // A code outside the table.
  fk::Fault full;
  // The code gets through the guard as an AlbumImportException; it is the text lookup that falls
  // back to the general sentence.
  full.status = 507;
  full.body = R"({"error_code":"STORAGE_FULL","message":"full"})";
  nas_.server().setFault("*", "*", full);
  EXPECT_EQ(albumImportErrorCopy(failureOf(repo_.list())), QStringLiteral("Could not save this album. Try again."));
  nas_.server().clearFaults();

  // No answer at all.
  auto dead = test::nasTestClient("http://127.0.0.1:" + std::to_string(fk::closedLoopbackPort()), "t", timers_);
  // This repository has a client of its own, aimed at a port where nothing listens. TearDown
  // closes only client_, so this one is closed at the end of the test.
  HttpAlbumImportRepository nowhere([dead] { return dead; });
  const auto unreachable = failureOf(nowhere.list());
  EXPECT_THROW(std::rethrow_exception(unreachable), ApiException);
  EXPECT_EQ(albumImportErrorCopy(unreachable), QStringLiteral("Your Larkspen could not be reached. Try again."));
  dead->close();
}

// With status 200 the guard has nothing to translate. The failure comes from decoding, since
// "jobs" is not the required "items", and reaches the caller as JsonFormatError.
TEST_F(AlbumImportRepositoryTest, AListWithoutItemsFails) {
  fk::Fault odd;
  odd.status = 200;
  odd.body = R"({"jobs":[]})";
  nas_.server().setFault("GET", "/api/v1/album-imports", odd);
  EXPECT_THROW(test::runTask(repo_.list()), JsonFormatError);
}

}  // namespace
}  // namespace lk

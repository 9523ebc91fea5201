/*
 * Runs the update repository against a fake NAS and the dismiss store against an in-memory secure
 * storage. Tasks are driven to their end on a virtual timer source, so the tests stay synchronous.
 * Faults set on the fake server, or a failure set on the storage, produce the error paths, and the
 * tests check which exception or fallback comes out.
 */
#include "features/update/update_repository.h"

#include <gtest/gtest.h>

#include "core/api/api_exception.h"
#include "core/http/http_client.h"
#include "core/storage/memory_secure_storage.h"
#include "core/storage/secure_storage.h"
#include "core/utils/json/json_read.h"
#include "fakes/fake_nas.h"
#include "fakes/update_routes.h"
#include "features/update/update_dismiss_store.h"
#include "support/nas_test_client.h"
#include "support/test_support.h"
#include "support/virtual_timer_source.h"

namespace lk {
namespace {

class UpdateApiAtTheNas : public ::testing::Test {
protected:
  void SetUp() override {
    fakes::installUpdateRoutes(nas);
    const auto user = nas.addUser("owner@example.test", "Owner", "owner");
    client = test::nasTestClient(nas.baseUrl(), nas.signIn(user.id).accessToken, timers);
    // The lambda reads the client member at each call, as the repository's provider contract
    // expects.
    repository = std::make_shared<UpdateRepository>([this] { return client; });
  }
  void TearDown() override { client->close(); }
  template <typename T>
  auto run(QCoro::Task<T> task) {
    return test::runTaskVirtual(std::move(task), timers);
  }
  // Returns the ApiException so that a test can check both code and message. A task that succeeds
  // records a test failure and yields an empty exception; an exception of another type passes
  // through to the test.
  ApiException failureOf(QCoro::Task<void> task) {
    try {
      run(std::move(task));
    } catch (const ApiException& e) {
      return e;
    }
    ADD_FAILURE() << "no ApiException";
    return ApiException(QString(), QString());
  }
  // These wrappers give both calls the Task<void> type that failureOf takes.
  QCoro::Task<void> applyTask() { co_await repository->apply(); }
  QCoro::Task<void> statusTask() { co_await repository->status(); }

  // Declared before the client built on it, so it is destroyed after the client.
  test::VirtualTimerSource timers;
  fakes::FakeNas nas;
  std::shared_ptr<HttpClient> client;
  std::shared_ptr<UpdateRepository> repository;
};

TEST_F(UpdateApiAtTheNas, FourCallsWithoutBodiesOnTheirPaths) {
  fakes::setUpdateStatus(nas, fakes::availableUpdate("v1.0.7", true));
  const UpdateStatus status = run(repository->status());
  EXPECT_EQ(status.state, "available");
  EXPECT_EQ(status.latestTag, "v1.0.7");
  EXPECT_TRUE(status.frontendSupported);
  // The fake's status was set once, so check and networkRetry must decode to a value equal to the
  // one status gave.
  EXPECT_EQ(run(repository->check()), status);
  EXPECT_EQ(run(repository->networkRetry()), status);
  run(repository->apply());
  const struct {
    const char* method;
    const char* path;
  } calls[] = {{"GET", UpdateRepository::kStatusPath},
               {"POST", UpdateRepository::kCheckPath},
               {"POST", UpdateRepository::kNetworkRetryPath},
               {"POST", UpdateRepository::kApplyPath}};
  for (const auto& call : calls) {
    SCOPED_TRACE(call.path);
    const auto requests = nas.server().requests(call.method, call.path);
    // Each call ran once above, so a count of 1 per verb and path also rules out a silent repeat.
    // ASSERT stops here because the next line indexes the first request.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_TRUE(requests[0].body.empty());
  }
}

TEST_F(UpdateApiAtTheNas, FailuresBecomeApiExceptionsAndBadAnswersFormatErrors) {
  // A NAS that restarts into the update closes the connection.
  fakes::Fault drop;
  // With the connection dropped there is no answer to decode, so the code must come from the
  // client side.
  drop.drop = true;
  nas.server().setFault("POST", UpdateRepository::kApplyPath, drop);
  EXPECT_EQ(failureOf(applyTask()).code(), api_codes::kRuntimeNetwork);
  nas.server().clearFaults();

  fakes::Fault refused;
  refused.status = 409;
  // The NAS's own error code and message must arrive unchanged in the exception.
  refused.body = R"({"error_code":"CONFLICT_UPDATE_RUNNING","message":"An update is already running"})";
  nas.server().setFault("POST", UpdateRepository::kApplyPath, refused);
  const ApiException e = failureOf(applyTask());
  EXPECT_EQ(e.code(), "CONFLICT_UPDATE_RUNNING");
  EXPECT_EQ(e.message(), "An update is already running");

  // The first body is valid JSON but an array, so fromAnswer rejects it. The second is an object
  // whose flag is the string "true", which must fail rather than count as true or fall back to
  // false.
  for (const char* body : {"[1]", R"({"frontend_supported":"true"})"}) {
    SCOPED_TRACE(body);
    fakes::Fault odd;
    odd.status = 200;
    odd.body = body;
    nas.server().setFault("GET", UpdateRepository::kStatusPath, odd);
    EXPECT_THROW(run(repository->status()), JsonFormatError);
  }
  UpdateRepository unconnected([] { return std::shared_ptr<HttpClient>(); });
  EXPECT_THROW(test::runTaskVirtual(unconnected.status(), timers), ApiException);
}

TEST(UpdateDismissStore, KeepsTheTagAcrossStoresAndPassesOnARefusedWrite) {
  test::VirtualTimerSource timers;
  auto storage = std::make_shared<MemorySecureStorage>();
  auto run = [&](auto task) { return test::runTaskVirtual(std::move(task), timers); };
  SecureUpdateDismissStore first(storage);
  EXPECT_EQ(run(first.dismissedTag()), std::nullopt);
  run(first.setDismissedTag(QStringLiteral("v1.0.7")));
  EXPECT_EQ(storage->values().value(QStringLiteral("update_dismissed_tag")), "v1.0.7");
  // A second store over the same storage shows that the tag lives in the storage, not in the store
  // object.
  SecureUpdateDismissStore later(storage);
  EXPECT_EQ(run(later.dismissedTag()), QStringLiteral("v1.0.7"));
  // One failure, two outcomes: the read falls back to none, the write throws.
  storage->failWith(secure_storage_status::kFailed);
  EXPECT_EQ(run(later.dismissedTag()), std::nullopt);
  EXPECT_THROW(run(later.setDismissedTag(QStringLiteral("v2"))), SecureStorageError);
}

}  // namespace
}  // namespace lk

/*
 * Checks that an owner's end closes its clients, using a server route that holds its answer so
 * that a request is surely in flight. Fetches run detached and record their end in an Outcome,
 * which shows whether the caller has resumed without waiting for it.
 */
#include "core/http/owned_http_clients.h"

#include <gtest/gtest.h>

#include <optional>

#include "core/utils/detached.h"
#include "fakes/fake_http_server.h"
#include "support/test_support.h"

namespace lk {
namespace {

using fakes::FakeHttpServer;

struct Outcome {
  bool done = false;
  std::optional<HttpFailureKind> failure;
};

// done is set on success and on an HttpFailure alike, so failure tells the two apart. The Outcome
// must outlive the detached task.
QCoro::Task<void> fetchInto(std::shared_ptr<HttpClient> client, QString url, Outcome* out) {
  try {
    co_await client->fetch(HttpRequest::get(url));
  } catch (const HttpFailure& failure) {
    out->failure = failure.kind();
  }
  out->done = true;
}

class OwnedHttpClientsTest : public ::testing::Test {
protected:
  OwnedHttpClientsTest() {
    server_.route("GET", "/slow",
                  [](const fakes::HttpRequest&) { return fakes::HttpResponse::json(200, nlohmann::json::object()); });
    fakes::Fault held;
    held.hold = true;
    server_.setFault("GET", "/slow", held);
  }
  // Runs before the members are destroyed, so the held route is let go while the server still
  // exists.
  ~OwnedHttpClientsTest() override { server_.release("GET", "/slow"); }
  QString url() const { return QString::fromStdString(server_.baseUrl()) + QStringLiteral("/slow"); }

  test::VirtualTimerSource timers_;
  FakeHttpServer server_;
};

TEST_F(OwnedHttpClientsTest, OwnerGoingEndsItsRequestsAndTheirNetworkThreadAtOnce) {
  // The counts below are compared with this one, as the process may already have network threads.
  const int threadsBefore = test::networkThreadCount();
  Outcome outcome;
  // Outlives the owner, so the client ends by being closed and not by losing its last reference.
  std::shared_ptr<HttpClient> kept;
  {
    OwnedHttpClients owner;
    kept = owner.create(HttpClientOptions{}, timers_);
    runDetached(fetchInto(kept, url(), &outcome));
    // Without this wait the owner could go before the request reached the server.
    ASSERT_TRUE(test::waitUntil([&] { return server_.heldCount("GET", "/slow") == 1; }));
    EXPECT_EQ(test::networkThreadCount(), threadsBefore + 1);
  }
  // The caller went on inside the owner's end, not at some later turn of the loop,
  // and the request keeping the client alive did not keep its thread.
  EXPECT_TRUE(outcome.done);
  EXPECT_EQ(outcome.failure, HttpFailureKind::cancelled);
  EXPECT_TRUE(kept->isClosed());
  EXPECT_TRUE(test::waitUntil([&] { return test::networkThreadCount() == threadsBefore; }, 2'000));

  // A closed client sends nothing more.
  server_.clearFaults();
  Outcome later;
  runDetached(fetchInto(kept, url(), &later));
  // Checked with no wait in between: the fetch must fail within the call itself.
  EXPECT_TRUE(later.done);
  EXPECT_EQ(later.failure, HttpFailureKind::cancelled);
  // The one request is the held one from before the close.
  EXPECT_EQ(server_.requests("GET", "/slow").size(), 1u);
}

TEST_F(OwnedHttpClientsTest, ClientsTakenOnAfterTheOwnerWentAreBornClosed) {
  OwnedHttpClients owner;
  owner.closeAll();
  const auto client = owner.create(HttpClientOptions{}, timers_);
  EXPECT_TRUE(client->isClosed());
  Outcome outcome;
  runDetached(fetchInto(client, url(), &outcome));
  EXPECT_EQ(outcome.failure, HttpFailureKind::cancelled);
  EXPECT_TRUE(server_.requests().empty());
}

}  // namespace
}  // namespace lk

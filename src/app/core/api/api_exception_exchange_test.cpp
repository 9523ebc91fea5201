// ApiException built from real failed exchanges of the HTTP client against a fake
// server on loopback.
#include <gtest/gtest.h>

#include "core/api/api_exception.h"
#include "core/http/http_client.h"
#include "fakes/fake_http_server.h"
#include "support/test_support.h"

namespace lk {
namespace {

namespace fk = lk::fakes;

// One row of the table: the answer the fake server gives, how the client is asked to read it, and
// the ApiException fields and behavior that must come out.
struct Case {
  const char* name;
  int status;  // 0: nothing listens
  const char* contentType;
  std::string body;
  ResponseType responseType;
  const char* code;
  const char* message;
  const char* requestId;
  ErrorBehavior behavior;
};

// Goes to the client as maxBodyBytes. The last row fills its message with this many 'x', so the
// JSON text around them pushes the body over the bound. The expected "larger than 4096 bytes"
// spells the number out and must change with it.
constexpr qint64 kMaxBody = 4096;

TEST(ApiExceptionExchangeTest, FailedExchangesOverLoopback) {
  // Shared by two rows. Under 413 the code and message are replaced and only the request id
  // survives; under 507 the code stays and just the message turns into the friendly one.
  const std::string storageFull =
      R"({"error_code":"STORAGE_FULL","message":"volume 2 has no space","request_id":"req-413"})";
  const Case cases[] = {
      {"413 with HTML", 413, "text/html", "<html><body>Request Entity Too Large</body></html>", ResponseType::json,
       "VALIDATION_BODY_TOO_LARGE", "This is too large for this NAS", "", ErrorBehavior::surface},
      {"413 with a JSON STORAGE_FULL body", 413, "application/json", storageFull, ResponseType::json,
       "VALIDATION_BODY_TOO_LARGE", "This is too large for this NAS", "req-413", ErrorBehavior::surface},
      {"JSON STORAGE_FULL body", 507, "application/json", storageFull, ResponseType::json, "STORAGE_FULL",
       "This NAS is full", "req-413", ErrorBehavior::retry},
      {"JSON body asked for as bytes", 403, "application/json",
       R"({"error_code":"PERMISSION_DENIED","message":"Not yours","request_id":"r-3"})", ResponseType::bytes,
       "PERMISSION_DENIED", "Not yours", "r-3", ErrorBehavior::surface},
      {"valid UTF-8 bytes", 409, "application/octet-stream",
       R"({"error_code":"CONFLICT_EXISTS","message":"Déjà là","request_id":"r-4"})", ResponseType::bytes,
       "CONFLICT_EXISTS", "Déjà là", "r-4", ErrorBehavior::reload},
      {"invalid UTF-8 bytes", 409, "application/octet-stream",
       "{\"error_code\":\"CONFLICT_EXISTS\",\"message\":\"\xc3\x28\"}", ResponseType::bytes, "RUNTIME_NETWORK",
       "The server answered with status 409", "", ErrorBehavior::retry},
      {"a JSON list", 400, "application/json", R"([{"error_code":"VALIDATION_NAME"}])", ResponseType::json,
       "RUNTIME_NETWORK", "The server answered with status 400", "", ErrorBehavior::retry},
      {"a refused stream keeps its error body", 401, "application/json",
       R"({"error_code":"AUTH_TOKEN_EXPIRED","message":"expired","request_id":"r-5"})", ResponseType::stream,
       "AUTH_TOKEN_EXPIRED", "expired", "r-5", ErrorBehavior::refreshRetry},
      {"connection refused", 0, "", "", ResponseType::json, "RUNTIME_NETWORK", "Connection refused", "",
       ErrorBehavior::retry},
      // Never half of an error body read as the NAS's error.
      {"an error body over the bound", 507, "application/json",
       R"({"error_code":"STORAGE_FULL","message":")" + std::string(static_cast<size_t>(kMaxBody), 'x') + R"("})",
       ResponseType::json, "RUNTIME_NETWORK", "The answer is larger than 4096 bytes", "", ErrorBehavior::retry},
  };

  fk::FakeHttpServer server;
  test::VirtualTimerSource timers;
  const QUrl live(QString::fromStdString(server.baseUrl()));
  // A port nobody listens on, so the connection is refused and the failure carries no answer at
  // all.
  const QUrl dead(QStringLiteral("http://127.0.0.1:%1").arg(fk::closedLoopbackPort()));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.setFault("GET", "/api/v1/thing",
                    fk::Fault{.status = c.status, .body = c.body, .contentType = c.contentType});
    // Every row gets its own client, because the base URL depends on the row: status 0 goes to the
    // dead port and never meets the fault set above.
    HttpClientOptions options;
    options.baseUrl = c.status == 0 ? dead : live;
    options.maxBodyBytes = kMaxBody;
    auto client = HttpClient::create(options, timers);
    HttpRequest request = HttpRequest::get("/api/v1/thing");
    request.responseType = c.responseType;
    // The sink drops what it gets, so the stream row passes only if the client keeps a refused
    // answer's body on the failure itself.
    request.onData = [](const QByteArray&) {};
    try {
      test::runTask(client->fetch(request));
      // Reached when fetch returns normally. ADD_FAILURE does not leave the test, so the remaining
      // rows still run.
      ADD_FAILURE() << "no failure";
    } catch (const HttpFailure& failure) {
      const ApiException e = ApiException::fromDioError(failure);
      // The table holds UTF-8 text; fromUtf8 is what lets a message such as "Déjà là" compare
      // equal.
      EXPECT_EQ(e.code(), QString::fromUtf8(c.code));
      EXPECT_EQ(e.message(), QString::fromUtf8(c.message));
      EXPECT_EQ(e.requestId(), QString::fromUtf8(c.requestId));
      EXPECT_EQ(e.behavior(), c.behavior);
    }
  }
}

}  // namespace
}  // namespace lk

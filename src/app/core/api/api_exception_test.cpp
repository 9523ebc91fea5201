/*
 * Checks how failed exchanges and NAS error bodies turn into an ApiException, which ErrorBehavior
 * a code leads to, and how retryWithBackoff repeats a failing coroutine. The failures are built in
 * memory by answered(), so no server is involved. The retry tests throw ApiException or a standard
 * exception from small coroutines and run them on a virtual timer, which lets them check the exact
 * pauses through the clock.
 */
#include "core/api/api_exception.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <stdexcept>

#include "core/api/retry_with_backoff.h"
#include "core/http/http_failure.h"
#include "support/test_support.h"

namespace lk {
namespace {

// Builds the failure for an answer with an error status. The body is decoded only under a JSON
// content type; otherwise response.json keeps its default and fromDioError has just the raw bytes
// to judge, as in the text/plain and octet-stream rows.
HttpFailure answered(int status, QByteArray contentType, QByteArray body) {
  HttpResponse response;
  response.status = status;
  // An empty type means no header at all, which is not the same as a header with an empty value.
  if (!contentType.isEmpty()) response.headers.set("Content-Type", contentType);
  response.body = body;
  if (response.hasJsonContentType()) {
    // Malformed JSON gives a null document, so neither check below holds and response.json stays
    // unset.
    const QJsonDocument doc = QJsonDocument::fromJson(body);
    if (doc.isObject()) response.json = doc.object();
    if (doc.isArray()) response.json = doc.array();
  }
  // This description becomes the message of the RUNTIME_NETWORK rows, so its wording has to match
  // the table.
  return HttpFailure(HttpFailureKind::badResponse, HttpRequest::get("/api/v1/x"),
                     QStringLiteral("The server answered with status ") + QString::number(status), response);
}

// The expected status has no field here, since the loop takes it from the failure itself.
struct ExchangeCase {
  const char* name;
  HttpFailure failure;
  const char* code;
  const char* message;
  const char* requestId;
  ErrorBehavior behavior;
};

TEST(ApiExceptionTest, FromFailedExchange) {
  const QByteArray storageFull = R"({"error_code":"STORAGE_FULL","message":"disk 1 has 0 bytes","request_id":"r-1"})";
  HttpFailure refused(HttpFailureKind::connectionError, HttpRequest::get("/api/v1/x"),
                      QStringLiteral("Connection refused"));
  // A null description makes the message fall back to "Network error"; the refused failure above
  // has its own text, which is kept.
  HttpFailure silent(HttpFailureKind::unknown, HttpRequest::get("/api/v1/x"), QString());
  const ExchangeCase cases[] = {
      {"413 with HTML", answered(413, "text/html", "<html>too big</html>"), "VALIDATION_BODY_TOO_LARGE",
       "This is too large for this NAS", "", ErrorBehavior::surface},
      {"413 with a JSON body", answered(413, "application/json; charset=utf-8", storageFull),
       "VALIDATION_BODY_TOO_LARGE", "This is too large for this NAS", "r-1", ErrorBehavior::surface},
      {"JSON error body, friendly message", answered(507, "application/json", storageFull), "STORAGE_FULL",
       "This NAS is full", "r-1", ErrorBehavior::retry},
      {"rate limit, friendly message",
       answered(429, "application/json", R"({"error_code":"RATE_LIMIT_UPLOAD_SESSIONS","message":"x"})"),
       "RATE_LIMIT_UPLOAD_SESSIONS", "Too many uploads are in progress on this NAS; try again when one finishes", "",
       ErrorBehavior::backoff},
      {"JSON body without keys", answered(500, "application/json", "{}"), "UNKNOWN_ERROR", "An unknown error occurred",
       "", ErrorBehavior::backoff},
      {"JSON body with non-text values",
       answered(500, "application/json", R"({"error_code":7,"message":null,"request_id":["a"]})"), "UNKNOWN_ERROR",
       "An unknown error occurred", "", ErrorBehavior::backoff},
      {"valid UTF-8 bytes holding JSON",
       answered(409, "application/octet-stream",
                R"({"error_code":"CONFLICT_NAME","message":"Name taken \u00e9t\u00e9","request_id":"r-2"})"),
       "CONFLICT_NAME", "Name taken été", "r-2", ErrorBehavior::reload},
      {"bytes without a content type", answered(404, "", R"({"error_code":"NOT_FOUND_FILE","message":"gone"})"),
       "NOT_FOUND_FILE", "gone", "", ErrorBehavior::surface},
      {"invalid UTF-8 bytes",
       answered(409, "application/octet-stream", "{\"error_code\":\"CONFLICT_NAME\",\"message\":\"\xff\xfe\"}"),
       "RUNTIME_NETWORK", "The server answered with status 409", "", ErrorBehavior::retry},
      {"UTF-8 bytes that are not JSON", answered(502, "application/octet-stream", "bad gateway"), "RUNTIME_NETWORK",
       "The server answered with status 502", "", ErrorBehavior::retry},
      {"a bare JSON text as bytes", answered(502, "application/octet-stream", R"("bad gateway")"), "RUNTIME_NETWORK",
       "The server answered with status 502", "", ErrorBehavior::retry},
      {"a JSON list", answered(400, "application/json", R"([{"error_code":"VALIDATION_X"}])"), "RUNTIME_NETWORK",
       "The server answered with status 400", "", ErrorBehavior::retry},
      {"a JSON list as bytes", answered(400, "application/octet-stream", R"([{"error_code":"VALIDATION_X"}])"),
       "RUNTIME_NETWORK", "The server answered with status 400", "", ErrorBehavior::retry},
      {"a text body holding JSON", answered(400, "text/plain", R"({"error_code":"VALIDATION_X"})"), "RUNTIME_NETWORK",
       "The server answered with status 400", "", ErrorBehavior::retry},
      {"connection refused", refused, "RUNTIME_NETWORK", "Connection refused", "", ErrorBehavior::retry},
      {"a failure without a description", silent, "RUNTIME_NETWORK", "Network error", "", ErrorBehavior::retry},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ApiException e = ApiException::fromDioError(c.failure);
    EXPECT_EQ(e.code(), QString::fromUtf8(c.code));
    EXPECT_EQ(e.message(), QString::fromUtf8(c.message));
    EXPECT_EQ(e.requestId(), QString::fromUtf8(c.requestId));
    EXPECT_EQ(e.behavior(), c.behavior);
    EXPECT_EQ(e.status(), c.failure.status());  // every form keeps the answer's status
  }
}

TEST(ApiExceptionTest, KeepsTheStatusOfAnAnswerWithoutAnErrorBody) {
  // With an empty body there is no error_code to read, so the code is the general network one and
  // status() alone still tells that the NAS answered 404.
  const ApiException bare = ApiException::fromDioError(answered(404, "", ""));
  EXPECT_EQ(bare.code(), QStringLiteral("RUNTIME_NETWORK"));
  EXPECT_EQ(bare.status(), 404);
  const HttpFailure refused(HttpFailureKind::connectionError, HttpRequest::get("/api/v1/x"), QStringLiteral("refused"));
  // Without an answer, or when the exception is constructed directly with no status argument, the
  // status stays empty.
  EXPECT_EQ(ApiException::fromDioError(refused).status(), std::nullopt);
  EXPECT_EQ(ApiException(QStringLiteral("X"), QStringLiteral("m")).status(), std::nullopt);
}

// fromJson applies no friendly messages: STORAGE_FULL keeps "disk 1 full" here, while fromDioError
// turns the same code into "This NAS is full".
TEST(ApiExceptionTest, FromJsonKeepsTheNasMessageAndPrintsItsFields) {
  const QJsonObject body{{"error_code", "STORAGE_FULL"}, {"message", "disk 1 full"}, {"request_id", "r-9"}};
  const ApiException e = ApiException::fromJson(body);
  EXPECT_EQ(e.code(), "STORAGE_FULL");
  EXPECT_EQ(e.message(), "disk 1 full");
  EXPECT_EQ(e.toString(), "ApiException(code: STORAGE_FULL, message: disk 1 full, requestId: r-9)");
  // what() has to carry the same text as toString(), because code that catches std::exception sees
  // nothing else.
  EXPECT_STREQ(e.what(), "ApiException(code: STORAGE_FULL, message: disk 1 full, requestId: r-9)");
}

// Made-up codes such as CONFLICTING, UNAVAILABLEX and NOT_FOUNDX pin matching by prefix, with no
// underscore needed after it. Other rows pin the exceptions: GONE_DRIVE is retried but
// GONE_INVITE_LINK is shown, NETWORK_DOWN backs off but RUNTIME_NETWORK repeats at once. The empty
// code is shown.
TEST(ApiExceptionTest, Behavior) {
  const std::pair<const char*, ErrorBehavior> cases[] = {
      {"AUTH_TOKEN_EXPIRED", ErrorBehavior::refreshRetry},
      {"AUTH_INVALID_TOKEN", ErrorBehavior::refreshRetry},
      {"CONFLICT_TOTP_ALREADY_ENABLED", ErrorBehavior::reload},
      {"CONFLICTING", ErrorBehavior::reload},
      {"RATE_LIMIT_UPLOAD_SESSIONS", ErrorBehavior::backoff},
      {"NETWORK_DOWN", ErrorBehavior::backoff},
      {"UNAVAILABLEX", ErrorBehavior::backoff},
      {"UNKNOWN_ERROR", ErrorBehavior::backoff},
      {"GONE_DRIVE", ErrorBehavior::retry},
      {"GONE_INVITE_LINK", ErrorBehavior::surface},
      {"PERMISSION_DENIED", ErrorBehavior::surface},
      {"NOT_FOUNDX", ErrorBehavior::surface},
      {"VALIDATION_BODY_TOO_LARGE", ErrorBehavior::surface},
      {"STORAGE_FULL", ErrorBehavior::retry},
      {"RUNTIME_NETWORK", ErrorBehavior::retry},
      {"HANDOFF_INVALID", ErrorBehavior::surface},
      {"", ErrorBehavior::surface},
  };
  for (const auto& [code, behavior] : cases) {
    SCOPED_TRACE(code);
    EXPECT_EQ(ApiException(QString::fromLatin1(code), QStringLiteral("m")).behavior(), behavior);
  }
}

// The message comes back unchanged for the two upload codes; PERMISSION_DENIED gives nothing,
// although it has a message too.
TEST(ApiExceptionTest, PlainUploadMessage) {
  EXPECT_EQ(ApiException("RUNTIME_UPLOAD_FAILED", "keeps failing").plainUploadMessage(), QString("keeps failing"));
  EXPECT_EQ(ApiException("STORAGE_FULL", "This NAS is full").plainUploadMessage(), QString("This NAS is full"));
  EXPECT_EQ(ApiException("PERMISSION_DENIED", "no").plainUploadMessage(), std::nullopt);
}

// An action that fails a given number of times before it answers.
struct Flaky {
  // Counted down on every run, also past zero. With 2, the first two runs throw, the third finds
  // 0, leaves -1 and returns 42.
  int failuresLeft;
  int calls = 0;
  // A coroutine, so the exception reaches whoever awaits the task and not the caller of run(). It
  // works on this object's fields, so the Flaky must outlive the task.
  QCoro::Task<int> run() {
    ++calls;
    if (failuresLeft-- > 0) throw ApiException("RUNTIME_NETWORK", "Network error");
    co_return 42;
  }
};

// Each test gets a fresh timer source, so its clock readings do not depend on the tests run
// before.
class RetryWithBackoffTest : public ::testing::Test {
protected:
  test::VirtualTimerSource timers;
  std::vector<qint64> attemptTimes;
};

// Two failures cost two pauses: attempts at 0, at 0 + 300 = 300 and at 300 + 600 = 900, where the
// third succeeds.
TEST_F(RetryWithBackoffTest, PausesThreeHundredThenSixHundred) {
  Flaky flaky{2};
  auto task = retryWithBackoff(
      timers,
      [&] {
        attemptTimes.push_back(timers.monotonicMs());
        return flaky.run();
      },
      [](const std::exception&) { return true; });
  EXPECT_EQ(test::runTaskVirtual(std::move(task), timers, 0), 42);
  EXPECT_EQ(attemptTimes, (std::vector<qint64>{0, 300, 900}));
}

// Three attempts are the limit. The clock ends at 300 + 600 = 900, which shows that no pause
// follows the last failure.
TEST_F(RetryWithBackoffTest, PassesOnTheThirdFailure) {
  int calls = 0;
  auto action = [&]() -> QCoro::Task<void> {
    // The number is passed as a parameter because a coroutine copies its parameters into its
    // frame; a capture would live in the temporary lambda, which is gone once the call expression
    // ends. The co_return after the throw is what makes this lambda a coroutine.
    return [](int n) -> QCoro::Task<void> {
      throw ApiException("RUNTIME_NETWORK", QString::number(n));
      co_return;
    }(++calls);
  };
  try {
    test::runTaskVirtual(retryWithBackoff(timers, action, [](const std::exception&) { return true; }), timers, 0);
    FAIL() << "no failure";
  } catch (const ApiException& e) {
    // Each attempt throws its own number, so "3" proves the last failure is passed on and not the
    // first.
    EXPECT_EQ(e.message(), "3");
  }
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(timers.monotonicMs(), 900);
}

// The predicate answers whether to try again. It says no to RUNTIME_NETWORK, so one call is made
// although Flaky would fail five times.
TEST_F(RetryWithBackoffTest, StopsWhenThePredicateSaysNo) {
  Flaky flaky{5};
  const auto final = [](const std::exception& e) {
    // The pointer form of the cast gives null for other exception types, and for those the
    // predicate says yes.
    const auto* api = dynamic_cast<const ApiException*>(&e);
    return !(api && api->code() == QLatin1String("RUNTIME_NETWORK"));
  };
  EXPECT_THROW(test::runTaskVirtual(retryWithBackoff(
                                        timers, [&] { return flaky.run(); }, final),
                                    timers, 0),
               ApiException);
  EXPECT_EQ(flaky.calls, 1);
}

// The predicate would allow a repeat, so asked staying false shows that std::out_of_range is
// passed on before the predicate is consulted.
TEST_F(RetryWithBackoffTest, NeverRetriesAProgrammingError) {
  int calls = 0;
  bool asked = false;
  auto action = [&]() -> QCoro::Task<int> {
    ++calls;
    return []() -> QCoro::Task<int> {
      throw std::out_of_range("index 3");
      co_return 0;
    }();
  };
  EXPECT_THROW(test::runTaskVirtual(retryWithBackoff(timers, action,
                                                     [&](const std::exception&) {
                                                       asked = true;
                                                       return true;
                                                     }),
                                    timers, 0),
               std::out_of_range);
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(asked);
}

}  // namespace
}  // namespace lk

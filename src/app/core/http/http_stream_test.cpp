/*
 * Reads HttpStream answers from a fake server over real connections. The fixture serves a body of
 * a chosen size, an endless one and a 404, and the two reader coroutines either drain a stream or
 * drop it after one piece. The tests check the order and size of the pieces, the failure of a
 * refused open, and that a dropped stream ends the server's writing.
 */
#include "core/http/http_stream.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "fakes/fake_http_server.h"
#include "support/test_support.h"

namespace lk {
namespace {

namespace fk = lk::fakes;

constexpr qint64 kBuffer = 256 * 1024;

// 31 * 65536 is a multiple of 256, so without the second term each 64 KiB chunk would look the
// same and swapped chunks would pass. With it, offset 0 gives 0 and offset 65536 gives 1.
char byteAt(qint64 offset) { return static_cast<char>((offset * 31 + offset / 65536) & 0xff); }

// The results go through plain pointers, so what they point to must outlive the task; the tests
// keep them as locals around runTask().
QCoro::Task<QByteArray> readAll(std::shared_ptr<HttpClient> client, HttpRequest request, qint64* largestPiece,
                                HttpResponse* head) {
  std::unique_ptr<HttpStream> stream = co_await HttpStream::open(std::move(client), std::move(request), kBuffer);
  *head = stream->head();
  QByteArray all;
  for (;;) {
    std::optional<QByteArray> piece = co_await stream->next();
    if (!piece) break;
    *largestPiece = std::max<qint64>(*largestPiece, piece->size());
    all.append(*piece);
  }
  co_return all;
}

// Takes one piece, then drops the stream.
QCoro::Task<qint64> readOnePiece(std::shared_ptr<HttpClient> client, HttpRequest request) {
  std::unique_ptr<HttpStream> stream = co_await HttpStream::open(std::move(client), std::move(request), kBuffer);
  std::optional<QByteArray> piece = co_await stream->next();
  // -1 stands for a body that ended without a piece. Returning destroys the stream while the body
  // may still be arriving.
  co_return piece ? piece->size() : -1;
}

class HttpStreamTest : public ::testing::Test {
protected:
  void SetUp() override {
    server_.routeStream("GET", "/big/{n}", [](const fk::HttpRequest& r, std::shared_ptr<fk::ResponseStream> out) {
      const qint64 n = std::stoll(r.params.at("n"));
      out->sendHead(200, {{"Content-Type", "application/octet-stream"}});
      for (qint64 at = 0; at < n; at += 65536) {
        // The last chunk takes what is left: a size of 8 MiB + 123 gives 128 full chunks and one
        // of 123 bytes.
        std::string chunk(static_cast<size_t>(std::min<qint64>(65536, n - at)), '\0');
        for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = byteAt(at + static_cast<qint64>(i));
        if (!out->write(std::move(chunk))) return;
      }
      out->close();
    });
    server_.routeStream("GET", "/endless", [this](const fk::HttpRequest&, std::shared_ptr<fk::ResponseStream> out) {
      out->sendHead(200, {{"Content-Type", "application/octet-stream"}});
      // Nothing but a failed write ends this loop, so the flag after it shows that the connection
      // went away.
      while (out->write(std::string(65536, 'e'))) {
      }
      endlessEnded_ = true;
    });
    server_.route("GET", "/missing", [](const fk::HttpRequest&) {
      return fk::HttpResponse::apiError(404, "NOT_FOUND_FILE", "no such file", "req-404");
    });
    client_ = HttpClient::create(HttpClientOptions{QUrl(QString::fromStdString(server_.baseUrl()))}, timers_);
  }
  void TearDown() override { client_->close(); }

  fk::FakeHttpServer server_;
  QtTimerSource timers_;
  std::shared_ptr<HttpClient> client_;
  std::atomic<bool> endlessEnded_{false};
};

TEST_F(HttpStreamTest, HandsTheBodyOverInOrderInPiecesNoLargerThanItsBuffer) {
  // 32 times the buffer, so the body cannot fit in it and the flow must stop and resume; the odd
  // 123 bytes make the last piece a short one.
  constexpr qint64 kSize = 8 * 1024 * 1024 + 123;
  qint64 largest = 0;
  HttpResponse head;
  const QByteArray body = test::runTask(
      readAll(client_, HttpRequest::get(QStringLiteral("/big/") + QString::number(kSize)), &largest, &head));
  ASSERT_EQ(body.size(), kSize);
  // Stays -1 when all bytes match; otherwise the loop stops at the first wrong offset and the
  // failure message shows it.
  qint64 firstWrong = -1;
  for (qint64 i = 0; i < kSize && firstWrong < 0; ++i)
    if (body[i] != byteAt(i)) firstWrong = i;
  EXPECT_EQ(firstWrong, -1);
  EXPECT_LE(largest, kBuffer);
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.realUrl.path(), QStringLiteral("/big/") + QString::number(kSize));
}

TEST_F(HttpStreamTest, ARefusedAnswerFailsTheOpenWithItsBody) {
  qint64 largest = 0;
  HttpResponse head;
  try {
    test::runTask(readAll(client_, HttpRequest::get(QStringLiteral("/missing")), &largest, &head));
    ADD_FAILURE() << "the open did not fail";
  } catch (const HttpFailure& failure) {
    // The body is decoded into the failure although the request asked for a stream, since only
    // accepted answers go to onData.
    EXPECT_EQ(failure.kind(), HttpFailureKind::badResponse);
    ASSERT_TRUE(failure.response());
    EXPECT_EQ(failure.response()->json[QLatin1String("error_code")].toString(), QStringLiteral("NOT_FOUND_FILE"));
  }
}

// A reader that stops taking pieces holds the server back; dropping the stream ends
// the request instead of leaving it parked.
TEST_F(HttpStreamTest, DroppingTheStreamEndsTheRequest) {
  // Above 0 also rules out the -1 of a stream that ended early.
  EXPECT_GT(test::runTask(readOnePiece(client_, HttpRequest::get(QStringLiteral("/endless")))), 0);
  EXPECT_TRUE(test::waitUntil([this] { return endlessEnded_.load(); }));
}

}  // namespace
}  // namespace lk

/*
 * Turns the push callbacks of an HTTP exchange into pieces that a coroutine pulls. open() starts
 * run() in the stream's scope and waits for the head; the callbacks fill a shared Pipe, next()
 * drains it, and room() tells the exchange how much more it may push. When the exchange finishes,
 * end() settles the head and wakes the reader, so neither wait is left hanging. The Pipe has a
 * single wake-up slot, so no two next() calls may wait at once.
 */
#include "core/http/http_stream.h"

#include <deque>
#include <exception>
#include <stdexcept>
#include <utility>

#include "core/http/cancel_token.h"
#include "core/http/http_failure.h"
#include "core/utils/pending.h"

namespace lk {

struct HttpStream::Pipe final : StreamFlow {
  // At least 1: a capacity of 0 would never show room and would hold the answer for good.
  explicit Pipe(qint64 capacity) : capacity(std::max<qint64>(1, capacity)) {}

  qint64 room() const override { return std::max<qint64>(0, capacity - queued); }
  void setResume(std::function<void()> next) override { resume = std::move(next); }

  void push(const QByteArray& piece) {
    queued += piece.size();
    pieces.push_back(piece);
    wake();
  }
  void end(std::exception_ptr error) {
    if (ended) return;
    ended = true;
    failure = std::move(error);
    if (failure) {
      head->fail(failure);
    } else if (!head->done()) {
      head->fail(std::make_exception_ptr(std::logic_error("stream answer ended without a head")));
    }
    wake();
  }
  void wake() {
    // The slot is emptied before set(), so a reader that resumes inside it and stores a new
    // Pending does not lose that one.
    if (arrived) std::exchange(arrived, nullptr)->set();
  }

  const qint64 capacity;
  qint64 queued = 0;
  std::deque<QByteArray> pieces;
  std::function<void()> resume;
  bool ended = false;
  std::exception_ptr failure;
  HttpResponse response;
  std::shared_ptr<Pending<>> head = Pending<>::create();
  std::shared_ptr<Pending<>> arrived;
  CancelToken cancel;
  // The caller's token, forwarded to ours while the stream lives.
  CancelToken callerToken;
  CancelToken::ListenerId callerListener = 0;
};

HttpStream::HttpStream(std::shared_ptr<Pipe> pipe) : pipe_(std::move(pipe)) {}

HttpStream::~HttpStream() {
  if (pipe_->callerListener != 0) pipe_->callerToken.removeListener(pipe_->callerListener);
  // An exchange that has already ended needs no cancelling.
  if (!pipe_->ended) pipe_->cancel.cancel(QStringLiteral("stream dropped"));
}

QCoro::Task<std::unique_ptr<HttpStream>> HttpStream::open(std::shared_ptr<HttpClient> client, HttpRequest request,
                                                          qint64 bufferBytes) {
  auto pipe = std::make_shared<Pipe>(bufferBytes);
  std::unique_ptr<HttpStream> stream(new HttpStream(pipe));
  // The caller's token still cancels; ours also ends the request when the stream goes.
  CancelToken own = pipe->cancel;
  pipe->callerToken = request.cancelToken;
  pipe->callerListener = pipe->callerToken.addListener([own](const QString& reason) mutable { own.cancel(reason); });
  request.cancelToken = own;
  request.responseType = ResponseType::stream;
  request.streamFlow = pipe;
  std::weak_ptr<Pipe> weak = pipe;
  request.onResponseHead = [weak](const HttpResponse& head) {
    const auto p = weak.lock();
    if (!p || p->head->done()) return;
    p->response = head;
    // The request can carry streamFlow, which is this very pipe; keeping it here would make the
    // pipe own itself and never be freed.
    p->response.request = HttpRequest();
    p->head->set();
  };
  request.onData = [weak](const QByteArray& piece) {
    if (const auto p = weak.lock()) p->push(piece);
  };
  stream->scope_.start(run(std::move(client), std::move(request), pipe));
  const std::shared_ptr<Pending<>> head = pipe->head;
  co_await stream->scope_(*head);
  co_return stream;
}

QCoro::Task<void> HttpStream::run(std::shared_ptr<HttpClient> client, HttpRequest request, std::shared_ptr<Pipe> pipe) {
  std::exception_ptr failure;
  try {
    co_await client->fetch(std::move(request));
  } catch (HttpFailure& e) {
    // The failure is about to be stored in the pipe, so it must let go of its reference to the
    // pipe first, or the two would keep each other alive.
    e.forgetStreamFlow();
    failure = std::current_exception();
  } catch (...) {
    failure = std::current_exception();
  }
  pipe->end(failure);
}

const HttpResponse& HttpStream::head() const { return pipe_->response; }

QCoro::Task<std::optional<QByteArray>> HttpStream::next() {
  for (;;) {
    // Queued pieces go out before a failure or the end is reported, so bytes that arrived ahead of
    // a break still reach the reader.
    if (!pipe_->pieces.empty()) {
      QByteArray piece = std::move(pipe_->pieces.front());
      pipe_->pieces.pop_front();
      // Lowered before resume(), which may ask room() and push at once; the piece is already off
      // the queue by then.
      pipe_->queued -= piece.size();
      // Room again: the exchange reads on (into the queue, within its bound).
      if (pipe_->resume) pipe_->resume();
      co_return piece;
    }
    if (pipe_->failure) std::rethrow_exception(pipe_->failure);
    if (pipe_->ended) co_return std::nullopt;
    pipe_->arrived = Pending<>::create();
    const std::shared_ptr<Pending<>> arrived = pipe_->arrived;
    co_await scope_(*arrived);
  }
}

}  // namespace lk

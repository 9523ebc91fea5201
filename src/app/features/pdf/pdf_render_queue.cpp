#include "features/pdf/pdf_render_queue.h"

#include "core/bugreport/programming_error.h"

namespace lk {

PdfRenderQueue::PdfRenderQueue() : tail_(Pending<void>::create()) { tail_->set(); }

QCoro::Task<void> PdfRenderQueue::run(Job job) {
  const auto previous = tail_;
  const auto done = Pending<void>::create();
  tail_ = done;
  co_await scope_(*previous);
  try {
    auto running = job();
    co_await scope_(std::move(running));
  } catch (const OwnerGone&) {
    throw;
  } catch (...) {
    // A programming error is still logged; the next page renders all the same.
    logIfProgrammingError(std::current_exception(), QStringLiteral("pdf"));
  }
  done->set();
}

}  // namespace lk

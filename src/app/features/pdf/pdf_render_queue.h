#pragma once

#include <functional>
#include <memory>

#include <qcoro/qcorotask.h>

#include "core/utils/pending.h"
#include "core/utils/task_scope.h"

namespace lk {

// Runs a view's page jobs one after another, in the order queued, so that at most one
// page talks to the renderer at a time. A failing job does not stop the queue.
class PdfRenderQueue {
public:
  using Job = std::function<QCoro::Task<void>()>;

  PdfRenderQueue();

  // Completes when the job has finished; its failure is swallowed.
  QCoro::Task<void> run(Job job);

private:
  // Settled when the last queued job has finished.
  std::shared_ptr<Pending<void>> tail_;
  TaskScope scope_;
};

}  // namespace lk

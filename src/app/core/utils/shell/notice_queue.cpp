/*
 * Shows one notice at a time, the rest waiting in order; next brings up the following one and
 * starts its timer. Callbacks run after the state has settled, so they may post again.
 */
#include "core/utils/shell/notice_queue.h"

namespace lk {

NoticeQueue::NoticeQueue(TimerSource& timers, QObject* parent) : QObject(parent), timer_(timers) {}

void NoticeQueue::show(Notice notice) {
  queue_.push_back(std::move(notice));
  if (!current_) next();
}

void NoticeQueue::clearAll() {
  std::deque<Notice> dropped = std::move(queue_);
  queue_.clear();
  timer_.stop();
  std::optional<Notice> current = std::move(current_);
  // A moved-from optional still holds a value, so showing would stay true without this.
  current_.reset();
  if (current) emit currentChanged();
  if (current && current->onClosed) current->onClosed();
  for (Notice& notice : dropped)
    if (notice.onClosed) notice.onClosed();
}

void NoticeQueue::dismiss() {
  if (!current_) return;
  timer_.stop();
  std::function<void()> closed = std::move(current_->onClosed);
  current_.reset();
  next();
  if (closed) closed();
}

void NoticeQueue::triggerAction() {
  if (!current_) return;
  std::function<void()> action = current_->onAction;
  // Keeps dismiss from also reporting the action as a plain close.
  current_->onClosed = nullptr;
  dismiss();
  if (action) action();
}

void NoticeQueue::next() {
  if (queue_.empty()) {
    emit currentChanged();
    return;
  }
  current_ = std::move(queue_.front());
  queue_.pop_front();
  ++serial_;
  if (current_->durationMs > 0) timer_.startSingleShot(current_->durationMs, [this] { dismiss(); });
  emit currentChanged();
}

}  // namespace lk

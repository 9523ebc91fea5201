#include "core/utils/shell/notice_queue.h"

namespace lk {

NoticeQueue::NoticeQueue(TimerSource& timers, QObject* parent) : QObject(parent), timer_(timers) {}

void NoticeQueue::show(Notice notice) {
  queue_.push_back(std::move(notice));
  if (!current_) next();
}

void NoticeQueue::clearAll() {
  queue_.clear();
  timer_.stop();
  if (!current_) return;
  current_.reset();
  emit currentChanged();
}

void NoticeQueue::dismiss() {
  if (!current_) return;
  timer_.stop();
  current_.reset();
  next();
}

void NoticeQueue::triggerAction() {
  if (!current_) return;
  std::function<void()> action = current_->onAction;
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
  timer_.startSingleShot(current_->durationMs, [this] { dismiss(); });
  emit currentChanged();
}

}  // namespace lk

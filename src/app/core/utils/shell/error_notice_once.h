#pragma once

#include <QString>

#include <utility>

namespace lk {

class NoticeQueue;

// Shows a screen's error as a snack bar once per change: a new non-empty error that
// differs from the previous value is shown; the same text again, or a cleared error,
// shows nothing. After a clear the same text counts as new.
class ErrorNoticeOnce {
public:
  // current: the error as it stands when the screen starts following it (not shown).
  explicit ErrorNoticeOnce(NoticeQueue& notices, QString current = {})
      : notices_(notices), previous_(std::move(current)) {}

  // Feed every new value of the error (empty: no error).
  void update(const QString& error);

private:
  NoticeQueue& notices_;
  QString previous_;
};

}  // namespace lk

#pragma once

#include <QObject>
#include <QString>

#include <deque>
#include <functional>
#include <optional>

#include "core/utils/timer_source.h"

namespace lk {

// The window's one notice area: every screen posts its notices here and the root
// window shows them one at a time as the kit's snack bar. A notice closes after its
// duration (4 s unless the poster says otherwise), on its action, or when dismissed.
class NoticeQueue : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool showing READ showing NOTIFY currentChanged)
  Q_PROPERTY(QString message READ message NOTIFY currentChanged)
  Q_PROPERTY(QString actionLabel READ actionLabel NOTIFY currentChanged)
  // Counts the notices that came on screen: the same text shown again is a new one.
  Q_PROPERTY(int serial READ serial NOTIFY currentChanged)

public:
  static constexpr qint64 kDefaultDurationMs = 4000;

  struct Notice {
    QString message;
    QString actionLabel;
    std::function<void()> onAction;
    qint64 durationMs = kDefaultDurationMs;  // 0 or less: until dismissed or acted on
    // Runs when the notice closes other than through its action (time, dismissal,
    // clearAll).
    std::function<void()> onClosed;
  };

  explicit NoticeQueue(TimerSource& timers, QObject* parent = nullptr);

  void show(Notice notice);
  Q_INVOKABLE void showText(const QString& message) { show(Notice{message, {}, {}, kDefaultDurationMs}); }
  // The current notice and every queued one go (a flow that replaces the notices).
  Q_INVOKABLE void clearAll();
  Q_INVOKABLE void dismiss();
  // The current notice's action, then it closes.
  Q_INVOKABLE void triggerAction();

  bool showing() const { return current_.has_value(); }
  QString message() const { return current_ ? current_->message : QString(); }
  QString actionLabel() const { return current_ ? current_->actionLabel : QString(); }
  int queued() const { return static_cast<int>(queue_.size()); }
  int serial() const { return serial_; }

signals:
  void currentChanged();

private:
  void next();

  std::optional<Notice> current_;
  std::deque<Notice> queue_;
  int serial_ = 0;
  Timer timer_;
};

}  // namespace lk

/*
 * Plays a scanner from public fields that a test sets, with waits on the given timer source and
 * counters for the calls made.
 */
#pragma once

#include <QList>
#include <QString>

#include <optional>

#include "core/utils/timer_source.h"
#include "features/discovery/claim/qr_scanner.h"

namespace lk::test {

// Prepares through `steps` (100 ms apart, then `holdMs`), then answers the scan.
class ScriptedScanner : public QrScanner {
public:
  explicit ScriptedScanner(TimerSource& timers) : timers_(timers) {}

  QCoro::Task<void> prepare(std::function<void(int)> progress) override {
    // Script copied before the first wait, so changing the fields cannot disturb a prepare already
    // under way.
    const QList<int> steps = steps_;
    const qint64 hold = holdMs_;
    for (const int step : steps) {
      co_await timers_.sleep(100);
      progress(step);
    }
    if (hold > 0) co_await timers_.sleep(hold);
  }
  QCoro::Task<std::optional<QString>> scan() override {
    ++scans;
    co_await timers_.sleep(10);
    // Read after the wait, so the value at answering time counts.
    if (errorCode_) throw QrScanError(*errorCode_, QStringLiteral("refused"), false);
    co_return std::optional<QString>(text_);
  }
  QCoro::Task<void> openSettings() override {
    ++settingsOpened;
    co_return;
  }

  QList<int> steps_;
  qint64 holdMs_ = 0;
  std::optional<QString> text_;
  std::optional<QString> errorCode_;
  int scans = 0;
  int settingsOpened = 0;

private:
  // Not owned: the timer source must outlive the scanner and its running tasks.
  TimerSource& timers_;
};

}  // namespace lk::test

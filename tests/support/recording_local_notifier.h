#pragma once

#include <QString>

#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

#include "core/notifications/local_notifier.h"

namespace lk::test {

// A local notifier that keeps what it was asked to show, in order.
class RecordingLocalNotifier final : public LocalNotifier {
public:
  struct Shown {
    QString title;
    QString body;
    LocalNotificationChannel channel;
    std::optional<QString> route;
  };

  QCoro::Task<void> show(QString title, QString body, LocalNotificationChannel channel,
                         std::optional<QString> route) override {
    shown.push_back({title, body, channel, route});
    co_return;
  }

  std::vector<Shown> shown;
};

}  // namespace lk::test

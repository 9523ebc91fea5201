// Realtime events as the notification list takes them: any JSON object. An event
// either throws JsonFormatError or gives at most one unread client-made row with a
// subject; every typed event takes one number; the list never passes 100
// rows through events.
#include <cstdlib>

#include "core/utils/timer_source.h"
#include "features/notifications/notifications_controller.h"
#include "support/json_input.h"

namespace {

class FixedClock final : public lk::TimerSource {
public:
  qint64 monotonicMs() const override { return 0; }
  QDateTime now() const override { return lk::fuzz::kReadAt; }
  TimerId schedule(qint64, std::function<void()>) override { return 0; }
  void cancel(TimerId) override {}
  int pendingCount() const override { return 0; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::optional<QJsonValue> input = lk::fuzz::jsonOf(data, size);
  if (!input || !input->isObject()) return 0;
  const QJsonObject event = input->toObject();
  static FixedClock clock;
  lk::NotificationsController list([] { return nullptr; }, clock);
  lk::fuzz::tryRead([&] {
    const std::optional<lk::AppNotification> first = list.fromEvent(event);
    const std::optional<lk::AppNotification> second = list.fromEvent(event);
    if (first.has_value() != second.has_value()) std::abort();
    if (first) {
      // The body may be empty: an alert's message is taken as it is.
      if (first->subject.isEmpty() || first->read || first->fromServer) std::abort();
      if (first->id != QStringLiteral("n0") || second->id != QStringLiteral("n1")) std::abort();
    }
    for (int i = 0; i < 3; ++i) list.offerEvent(event);
    if (list.state().items.size() > lk::NotificationsController::kAppendCap) std::abort();
  });
  return 0;
}

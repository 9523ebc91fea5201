// A history page and an unread-count reply of the NAS: any JSON. A page that reads
// is full exactly at 20 items, every item is the NAS's with the given device id and
// a valid time, and reading it again gives the same page.
#include <cstdlib>

#include "features/notifications/app_notification.h"
#include "support/json_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::optional<QJsonValue> reply = lk::fuzz::jsonOf(data, size);
  if (!reply) return 0;
  const std::optional<QString> nasId = QStringLiteral("nas-1");
  lk::fuzz::tryRead([&] {
    const lk::NotificationHistoryPage page = lk::NotificationHistoryPage::fromJson(*reply, nasId, lk::fuzz::kReadAt);
    if (page.hasMore != (page.items.size() == lk::NotificationHistoryPage::kFullPage)) std::abort();
    for (const lk::AppNotification& n : page.items)
      if (!n.fromServer || n.nasId != nasId || !n.createdAt.isValid() || n.asRead().action != n.action) std::abort();
    if (!(lk::NotificationHistoryPage::fromJson(*reply, nasId, lk::fuzz::kReadAt) == page)) std::abort();
  });
  lk::fuzz::tryRead([&] { (void)lk::unreadCountFromJson(*reply); });
  return 0;
}

#pragma once

// The notification history of the fake NAS, with the bearer check:
//   GET  /api/v1/notifications?page=N         {"items": [...]}, pageSize items a page
//   GET  /api/v1/notifications/unread-count   {"count": items whose read_at is null}
//   POST /api/v1/notifications/read           {"id": ...} or {"all": true}
// Items are kept as JSON, so a test can plant any value; the history answer and the
// count answer can be replaced by raw bodies.

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace lk::fakes {

class FakeNas;

struct NotificationHistoryState {
  std::mutex mutex;
  bool installed = false;
  std::vector<nlohmann::ordered_json> items;  // newest first, as the NAS sends them
  size_t pageSize = 20;
  // Set: the history answers this JSON text as it is (any page).
  std::optional<std::string> rawHistory;
  // Set: the unread count answers this JSON text as it is.
  std::optional<std::string> rawUnreadCount;
  std::vector<nlohmann::json> readBodies;  // POST /read bodies, in order
  std::vector<int> pagesAsked;
};

// Idempotent per NAS.
void installNotificationRoutes(FakeNas& nas);
NotificationHistoryState& notificationHistory(FakeNas& nas);

// A history item with the usual keys; `readAt` empty: unread (null).
nlohmann::ordered_json notificationItem(const std::string& id, const std::string& subject, const std::string& body,
                                        const std::string& createdAt, const std::string& eventType = "drive_alert",
                                        const std::string& readAt = {});

}  // namespace lk::fakes

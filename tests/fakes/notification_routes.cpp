/*
 * Serves a paged notification history, its unread count and the mark-as-read call from one
 * NotificationHistoryState per NAS. Tests fill the items there, or set raw texts that replace the
 * computed answers, and can read back which pages were asked for and which read bodies were sent.
 * The handlers share that state under its mutex, so marking an item read lowers the next unread
 * count.
 */
#include "fakes/notification_routes.h"

#include <algorithm>

#include "fakes/fake_nas.h"

namespace lk::fakes {

NotificationHistoryState& notificationHistory(FakeNas& nas) { return nas.extension<NotificationHistoryState>(); }

nlohmann::ordered_json notificationItem(const std::string& id, const std::string& subject, const std::string& body,
                                        const std::string& createdAt, const std::string& eventType,
                                        const std::string& readAt) {
  // ordered_json keeps the keys in the order they are set here, where plain json would sort them.
  nlohmann::ordered_json item;
  item["id"] = id;
  item["subject"] = subject;
  item["body"] = body;
  item["created_at"] = createdAt;
  item["event_type"] = eventType;
  // An empty readAt becomes JSON null, which is how the unread count recognises an unread item.
  item["read_at"] = readAt.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(readAt);
  return item;
}

void installNotificationRoutes(FakeNas& nas) {
  NotificationHistoryState& st = notificationHistory(nas);
  {
    std::lock_guard lock(st.mutex);
    if (st.installed) return;
    st.installed = true;
  }
  nas.routeAuthed("GET", "/api/v1/notifications", [&st](const HttpRequest& req, const std::string&) {
    const std::optional<std::string> pageText = req.queryValue("page");
    int page = 1;
    try {
      // No page means the first one. Text that is no number, or one too large for an int, makes
      // stoi throw; that 400 is sent before the page is recorded.
      page = pageText ? std::stoi(*pageText) : 1;
    } catch (const std::exception&) {
      return HttpResponse::apiError(400, "VALIDATION_PAGE", "page must be a number", req.header("X-Request-ID"));
    }
    std::lock_guard lock(st.mutex);
    // Recorded before the raw answer is considered, so scripted replies count as asked pages too.
    st.pagesAsked.push_back(page);
    if (st.rawHistory) return HttpResponse::text(200, *st.rawHistory, "application/json");
    nlohmann::ordered_json items = nlohmann::ordered_json::array();
    // Pages start at 1. A lower one gives an empty list, and the test keeps a negative number from
    // wrapping in the size_t cast. With a page size of 20, page 3 covers indexes 40 to 59.
    if (page >= 1) {
      const size_t from = static_cast<size_t>(page - 1) * st.pageSize;
      for (size_t i = from; i < st.items.size() && i < from + st.pageSize; ++i) items.push_back(st.items[i]);
    }
    nlohmann::ordered_json body;
    body["items"] = std::move(items);
    HttpResponse response = HttpResponse::text(200, body.dump(), "application/json");
    return response;
  });
  nas.routeAuthed("GET", "/api/v1/notifications/unread-count", [&st](const HttpRequest&, const std::string&) {
    std::lock_guard lock(st.mutex);
    if (st.rawUnreadCount) return HttpResponse::text(200, *st.rawUnreadCount, "application/json");
    const auto unread = std::count_if(st.items.begin(), st.items.end(), [](const nlohmann::ordered_json& item) {
      // A missing read_at counts as unread just as null does.
      return !item.contains("read_at") || item["read_at"].is_null();
    });
    return HttpResponse::json(200, {{"count", unread}});
  });
  nas.routeAuthed("POST", "/api/v1/notifications/read", [&st](const HttpRequest& req, const std::string&) {
    const nlohmann::json body = nlohmann::json::parse(req.body, nullptr, false);
    if (!body.is_object())
      return HttpResponse::apiError(400, "VALIDATION_BODY", "body must be an object", req.header("X-Request-ID"));
    std::lock_guard lock(st.mutex);
    // The whole body is kept, even when it matches no item.
    st.readBodies.push_back(body);
    const bool all = body.contains("all") && body["all"] == true;
    const std::string id = body.contains("id") && body["id"].is_string() ? body["id"].get<std::string>() : "";
    for (auto& item : st.items) {
      if (all || (item.contains("id") && item["id"] == id)) {
        // Only unread items get the fixed time, so marking one again keeps its first read_at. The
        // answer is 204 whether or not an item matched.
        if (!item.contains("read_at") || item["read_at"].is_null()) item["read_at"] = "2026-12-28T10:00:00Z";
      }
    }
    return HttpResponse::empty(204);
  });
}

}  // namespace lk::fakes

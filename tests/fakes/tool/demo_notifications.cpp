/*
 * Turns a fixed table into notification items and puts them in place of the NAS's whole history.
 * The table gives ages in minutes, so the rows look recent whenever the seeding runs. The list is
 * built first, and the state's mutex is held only for the final move.
 */
#include "fakes/tool/demo_notifications.h"

#include <chrono>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "fakes/fake_http_server.h"
#include "fakes/notification_routes.h"

namespace lk::fakes {

namespace {

struct DemoRow {
  const char* id;
  const char* subject;
  const char* body;
  const char* eventType;
  int minutesAgo;
  bool read;
  const char* dest;    // empty: none
  const char* action;  // empty: none
};

std::string minutesAgo(int minutes) {
  const auto at = std::chrono::system_clock::now() - std::chrono::minutes(minutes);
  return isoTimestamp(std::chrono::time_point_cast<std::chrono::system_clock::duration>(at));
}

}  // namespace

void seedDemoNotifications(FakeNas& nas) {
  const DemoRow rows[] = {
      {"demo-note-1", "New sign-in to your account", "A new device signed in from a browser on Linux.", "security", 12,
       false, "", "lock_account"},
      {"demo-note-2", "Drive almost full", "Media is 91% full. Free up space or add a drive.", "storage_warning", 95,
       false, "drives", ""},
      {"demo-note-3", "Photo backup finished", "128 photos were backed up from a phone.", "backup_result", 60 * 26,
       true, "", ""},
      {"demo-note-4", "Shared folder updated", "Member Two added 4 files to Holiday.", "share_update", 60 * 24 * 3,
       true, "shared_with_me", ""},
  };
  std::vector<nlohmann::ordered_json> items;
  for (const DemoRow& demo : rows) {
    // A read row is marked read one minute after it arrived: demo-note-3 arrived 60 * 26 = 1560
    // minutes ago and was read 1559 minutes ago. An unread row passes an empty text instead.
    nlohmann::ordered_json item = notificationItem(demo.id, demo.subject, demo.body, minutesAgo(demo.minutesAgo),
                                                   demo.eventType, demo.read ? minutesAgo(demo.minutesAgo - 1) : "");
    nlohmann::ordered_json data = nlohmann::ordered_json::object();
    if (*demo.dest) data["dest"] = demo.dest;
    if (*demo.action) data["action"] = demo.action;
    // The key is added only when there is something in it, so demo-note-3, with neither dest nor
    // action, has no data at all.
    if (!data.empty()) item["data"] = data;
    items.push_back(std::move(item));
  }
  NotificationHistoryState& state = notificationHistory(nas);
  std::lock_guard lock(state.mutex);
  state.items = std::move(items);
}

}  // namespace lk::fakes

/*
 * Maps each channel to its fixed texts and id, and gives review notices with a route an id hashed
 * from that route.
 */
#include "core/notifications/local_notifier.h"

namespace lk {

namespace {

// Indexed by the enum's value, so the rows must stay in the order of LocalNotificationChannel.
constexpr LocalChannelInfo kChannels[] = {
    {"backup_results", "Phone backup results", "Notifies you when a phone backup run finishes.", 1},
    {"server_push", "Push notifications", "Drive alerts, storage warnings, shares, and sync updates from your NAS.", 2},
    {"offline_sync", "Background saving",
     "Tells you when files edited while signed out could not be saved to your Larkspen.", 3},
    {"backup_review", "Backup questions", "Asks you what to do with files deleted on your Larkspen.", 4},
};

}  // namespace

const LocalChannelInfo& localChannelInfo(LocalNotificationChannel channel) {
  return kChannels[static_cast<int>(channel)];
}

int notificationIdFor(LocalNotificationChannel channel, const std::optional<QString>& route) {
  if (channel == LocalNotificationChannel::backupReview && route) {
    qint64 h = 0;
    // Reducing at each step keeps the intermediate value at or below 99,999 * 31 + 65,535 =
    // 3,165,504.
    for (const QChar unit : *route) h = (h * 31 + unit.unicode()) % 100'000;
    return static_cast<int>(h) + 1000;
  }
  return localChannelInfo(channel).notificationId;
}

}  // namespace lk

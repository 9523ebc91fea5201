/*
 * Checks the ids computed for channels and routes, and spot-checks the channel table's texts.
 */
#include "core/notifications/local_notifier.h"

#include <gtest/gtest.h>

namespace lk {
namespace {

TEST(LocalNotifier, NotificationIdsPerChannelAndReviewRoute) {
  struct Case {
    LocalNotificationChannel channel;
    std::optional<QString> route;
    int id;
  };
  // The first two routes differ by one in a digit that seven characters follow, so their ids
  // differ by 31^7 mod 100,000 = 14,111. A null QString still counts as a route and hashes to 0,
  // giving 1000, while nullopt falls back to the channel's 4.
  const Case cases[] = {
      {LocalNotificationChannel::backupReview, QStringLiteral("/backups/1/review"), 21483},
      {LocalNotificationChannel::backupReview, QStringLiteral("/backups/2/review"), 35594},
      {LocalNotificationChannel::backupReview, QString(), 1000},
      {LocalNotificationChannel::backupReview, std::nullopt, 4},
      // Long routes stay within 1000..100,999 (every step is reduced).
      {LocalNotificationChannel::backupReview, QString(400, QChar(0xFFFF)), 0},
      {LocalNotificationChannel::phoneBackupResults, QStringLiteral("/backups/1"), 1},
      {LocalNotificationChannel::serverPush, QStringLiteral("push:drives:nas-1"), 2},
      {LocalNotificationChannel::offlineSync, std::nullopt, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.route.value_or(QStringLiteral("(none)")).left(20).toStdString());
    const int id = notificationIdFor(c.channel, c.route);
    // A table id of 0 stands for a range check instead of an exact value.
    if (c.id == 0) {
      EXPECT_GE(id, 1000);
      EXPECT_LE(id, 100'999);
    } else {
      EXPECT_EQ(id, c.id);
    }
  }
  EXPECT_STREQ(localChannelInfo(LocalNotificationChannel::serverPush).id, "server_push");
  EXPECT_STREQ(localChannelInfo(LocalNotificationChannel::backupReview).name, "Backup questions");
}

}  // namespace
}  // namespace lk

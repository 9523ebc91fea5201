// The notifications card's rows over the settings state's pairs.

#include <gtest/gtest.h>

#include "features/settings/profile/notification_prefs_card_model.h"

namespace lk {
namespace {

// Email comes first, so pair(true, false) is email on and push off.
NotificationPrefs pair(bool email, bool push) { return {.emailEnabled = email, .pushEnabled = push}; }

TEST(NotificationCardRows, TheStateWinsThenTheTableThenBothOn) {
  struct Case {
    NotificationPrefRows state;
    const char* type;
    NotificationPrefs expected;
  };
  // Covers the lookup order of pairOf(): table defaults with an empty state, a state entry that
  // reverses the default of share_access, and a type absent from the table, first falling back to
  // both on and then taken from the state.
  const Case cases[] = {
      {{}, "share_access", pair(true, false)},
      {{}, "drive_alert", pair(false, true)},
      {{{QStringLiteral("share_access"), pair(false, true)}}, "share_access", pair(false, true)},
      {{}, "brand_new_kind", pair(true, true)},
      {{{QStringLiteral("brand_new_kind"), pair(false, false)}}, "brand_new_kind", pair(false, false)},
  };
  for (const Case& c : cases)
    EXPECT_EQ(NotificationPrefsCardModel::pairOf(c.state, QString::fromLatin1(c.type)), c.expected) << c.type;
}

TEST(NotificationCardRows, EightRowsInTheTableOrderWithTheirLabels) {
  // Only one type is in the state, so the other seven rows must come from the table.
  const QVariantList rows = NotificationPrefsCardModel::rowsOf({{QStringLiteral("report"), pair(true, false)}});
  QStringList types;
  QStringList labels;
  for (const QVariant& row : rows) {
    types.append(row.toMap().value(QStringLiteral("eventType")).toString());
    labels.append(row.toMap().value(QStringLiteral("label")).toString());
  }
  EXPECT_EQ(types, (QStringList{"drive_alert", "storage_warning", "share_access", "sync_conflict", "trash.rescue_e2ee",
                                "backup_result", "report", "update_network"}));
  EXPECT_EQ(labels, (QStringList{"Drive alerts", "Storage warnings", "Share access", "Sync conflicts",
                                 "Encrypted items kept", "Backup results", "Usage reports", "Update alerts"}));
  // Row 6 is "report", counting from 0; its push flag must be the false given in the state above.
  EXPECT_FALSE(rows[6].toMap().value(QStringLiteral("pushEnabled")).toBool());
  // A type without a label is shown as it is, not as an empty text.
  EXPECT_EQ(NotificationPrefsCardModel::labelOf(QStringLiteral("some_kind")), QStringLiteral("some_kind"));
}

}  // namespace
}  // namespace lk

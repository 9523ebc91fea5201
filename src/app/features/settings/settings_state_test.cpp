// The settings state alone: what copyWith keeps, replaces and clears, and the three
// answers of the role queries.

#include "features/settings/settings_state.h"

#include <gtest/gtest.h>

namespace lk {
namespace {

// Sets just the id and the role, the two fields the role queries go by; the rest keep their
// defaults.
settings::NasMember member(const char* id, DeviceRole role) {
  settings::NasMember m;
  m.userId = QString::fromLatin1(id);
  m.role = role;
  return m;
}

TEST(SettingsState, StartsLoadingWithEverythingEmpty) {
  const SettingsState state;
  EXPECT_TRUE(state.isLoading);
  EXPECT_FALSE(state.avatarUploading);
  EXPECT_TRUE(state.profile.id.isEmpty());
  EXPECT_FALSE(state.profile.avatarUrl);
  EXPECT_EQ(state.remoteAccess, RemoteAccessConfig());
  EXPECT_EQ(state.remoteAccess.natType, QStringLiteral("unknown"));
  // Both master switches start on, before anything has been read from the NAS.
  EXPECT_EQ(state.notificationPrefs, (NotificationPrefs{true, true}));
  EXPECT_EQ(state.totpStatus, (TotpStatus{false, false}));
  EXPECT_TRUE(state.eventNotificationPrefs.isEmpty());
  EXPECT_FALSE(state.avatarBytes);
  EXPECT_FALSE(state.error);
  EXPECT_FALSE(state.cachedRole);
  EXPECT_TRUE(state.runningTaskIds.isEmpty());
  // This tests whether the optional holds a value, not the bool inside it: an answer of false
  // would fail here, and only unknown passes.
  EXPECT_FALSE(state.isAdminRole());
}

// error goes on every copy that does not name it; avatarBytes and cachedRole can be
// replaced but a none keeps them; every other field keeps what is not given.
TEST(SettingsState, CopyWithClearsTheErrorAndNeverClearsThePhotoOrTheCachedRole) {
  SettingsState state;
  state.error = QStringLiteral("earlier");
  state.avatarBytes = QByteArray("jpeg");
  state.cachedRole = QStringLiteral("admin");
  // The default is false, so true here tells a kept value from one that was reset.
  state.remoteAccessUnconfirmed = true;

  // Names isLoading alone, so every other difference between state and next comes from the rules
  // for fields left none.
  SettingsChanges loading;
  loading.isLoading = false;
  const SettingsState next = state.copyWith(loading);
  EXPECT_FALSE(next.error);
  EXPECT_FALSE(next.isLoading);
  EXPECT_EQ(next.avatarBytes, QByteArray("jpeg"));
  EXPECT_EQ(next.cachedRole, QStringLiteral("admin"));
  EXPECT_TRUE(next.remoteAccessUnconfirmed);

  SettingsChanges replaced;
  replaced.avatarBytes = QByteArray("new");
  replaced.cachedRole = QStringLiteral("member");
  replaced.error = QStringLiteral("shown");
  // Copies from next and not from state: isLoading is already false there, and the last check
  // shows that it does not fall back to the default true.
  const SettingsState again = next.copyWith(replaced);
  EXPECT_EQ(again.avatarBytes, QByteArray("new"));
  EXPECT_EQ(again.cachedRole, QStringLiteral("member"));
  EXPECT_EQ(again.error, QStringLiteral("shown"));
  EXPECT_FALSE(again.isLoading);
}

TEST(SettingsState, RoleQueries) {
  // In isAdmin a none stands for unknown, which differs from false. fromCache is true just where
  // the card's role gave the answer.
  struct Case {
    const char* name;
    const char* profileId;
    QList<settings::NasMember> members;
    std::optional<QString> cachedRole;
    std::optional<bool> isAdmin;
    bool fromCache;
  };
  const QString admin = QStringLiteral("admin");
  const QString memberRole = QStringLiteral("member");
  // The rows turn on whether live data is there, meaning a profile id and at least one member.
  // With it the card is ignored, even when the user's own row is missing: u1 with only u2 listed
  // is unknown although the card says admin. Without it only the exact text "admin" counts, so
  // "member" and "Admin" give unknown and not false.
  const Case cases[] = {
      {"own guest row wins over the card",
       "u1",
       {member("u1", DeviceRole::guest), member("u2", DeviceRole::admin)},
       admin,
       false,
       false},
      {"own admin row", "u1", {member("u1", DeviceRole::admin)}, std::nullopt, true, false},
      {"first matching row decides",
       "u1",
       {member("u1", DeviceRole::member), member("u1", DeviceRole::admin)},
       admin,
       false,
       false},
      {"no own row: unknown, the card not asked", "u1", {member("u2", DeviceRole::admin)}, admin, std::nullopt, false},
      {"no members, card admin", "u1", {}, admin, true, true},
      {"no members, card member", "u1", {}, memberRole, std::nullopt, false},
      {"no profile id, card admin", "", {member("u2", DeviceRole::guest)}, admin, true, true},
      {"card role in other letters", "", {}, QStringLiteral("Admin"), std::nullopt, false},
      {"nothing known", "", {}, std::nullopt, std::nullopt, false},
  };
  // Each case gets a fresh state whose isLoading is still true, so the answers are expected before
  // the first load ends.
  for (const Case& c : cases) {
    SettingsState state;
    state.profile.id = QString::fromLatin1(c.profileId);
    state.members = c.members;
    state.cachedRole = c.cachedRole;
    // Compares the optionals themselves, so a false where unknown is expected fails.
    EXPECT_EQ(state.isAdminRole(), c.isAdmin) << c.name;
    EXPECT_EQ(state.isAdminRoleFromCache(), c.fromCache) << c.name;
    // QML sees null for unknown.
    EXPECT_EQ(state.isAdminRoleForQml().isNull(), !c.isAdmin.has_value()) << c.name;
  }
}

}  // namespace
}  // namespace lk

/*
 * Derives a new settings state from the current one and a set of changes, and turns a state into
 * maps and lists that QML can read. copyWith leaves the object it is called on untouched, and the
 * other methods only read it. The admin question is answered in layers: the live member list
 * first, the cached role only while live data is absent, and otherwise "not known". The map keys
 * are plain strings, so renaming one here breaks the QML that reads it without a compile error.
 */
#include "features/settings/settings_state.h"

#include <QJsonValue>

#include <algorithm>

namespace lk {

namespace {

// An empty optional means "leave the field as it is". T is deduced from both arguments, so the
// field's type has to be exactly the type inside the optional.
template <typename T>
void take(T& field, const std::optional<T>& given) {
  if (given) field = *given;
}

// The switch has no default, so a compiler can warn when a new DriveHealth value is not handled.
// Until it is, such a value falls through to "unknown".
QString healthText(DriveHealth health) {
  switch (health) {
    case DriveHealth::healthy:
      return QStringLiteral("healthy");
    case DriveHealth::warning:
      return QStringLiteral("warning");
    case DriveHealth::failing:
      return QStringLiteral("failing");
    case DriveHealth::unknown:
      break;
  }
  return QStringLiteral("unknown");
}

// No time gives an invalid QVariant, unlike isAdminRoleForQml, which hands over an explicit null.
QVariant timeOrNull(const std::optional<QDateTime>& time) { return time ? QVariant(*time) : QVariant(); }

QVariantMap prefsMap(const NotificationPrefs& prefs) {
  return {{QStringLiteral("emailEnabled"), prefs.emailEnabled}, {QStringLiteral("pushEnabled"), prefs.pushEnabled}};
}

}  // namespace

// Starts from a full copy, so a field not named in the changes keeps its value. The error is the
// exception: it is overwritten each time.
SettingsState SettingsState::copyWith(const SettingsChanges& c) const {
  SettingsState next = *this;
  take(next.profile, c.profile);
  take(next.members, c.members);
  take(next.drives, c.drives);
  take(next.remoteAccess, c.remoteAccess);
  take(next.remoteAccessUnconfirmed, c.remoteAccessUnconfirmed);
  take(next.scheduledTasks, c.scheduledTasks);
  take(next.notificationPrefs, c.notificationPrefs);
  take(next.eventNotificationPrefs, c.eventNotificationPrefs);
  take(next.webDavTokens, c.webDavTokens);
  take(next.totpStatus, c.totpStatus);
  take(next.driveIndexStatus, c.driveIndexStatus);
  take(next.isLoading, c.isLoading);
  take(next.avatarUploading, c.avatarUploading);
  // The field is itself optional, so take() does not fit its type. An empty value means
  // "unchanged" here too, so copyWith can replace the bytes but not remove them.
  if (c.avatarBytes) next.avatarBytes = c.avatarBytes;
  next.error = c.error;  // every update that does not name an error clears it
  // Kept like avatarBytes: a role once cached can be replaced through copyWith but not emptied.
  if (c.cachedRole) next.cachedRole = c.cachedRole;
  take(next.runningTaskIds, c.runningTaskIds);
  return next;
}

// Three answers: true or false when the user's own row is in the member list, and none when live
// data is absent or no row has the profile's id. A missing row is not read as "not an admin".
std::optional<bool> SettingsState::liveAdminRole() const {
  if (liveDataAbsent()) return std::nullopt;
  const auto found = std::find_if(members.cbegin(), members.cend(),
                                  [this](const settings::NasMember& m) { return m.userId == profile.id; });
  if (found == members.cend()) return std::nullopt;
  return found->role == DeviceRole::admin;
}

// The cache can only ever add a yes. With live data absent, a cached "admin" gives true, while
// another cached role gives none, not false. Once live data is there the cache is ignored, even if
// the user has no row in the member list.
std::optional<bool> SettingsState::isAdminRole() const {
  const std::optional<bool> live = liveAdminRole();
  if (live) return live;
  if (liveDataAbsent() && cachedRole == QLatin1String("admin")) return true;
  return std::nullopt;
}

// Tells whether the true from isAdminRole rests on the cached role alone. The conditions repeat
// those of isAdminRole, so the two have to be changed together.
bool SettingsState::isAdminRoleFromCache() const {
  return !liveAdminRole() && liveDataAbsent() && cachedRole == QLatin1String("admin");
}

// A profile without a picture gives an empty string for avatarUrl, so QML always gets text there.
QVariantMap SettingsState::profileForQml() const {
  return {{QStringLiteral("id"), profile.id},
          {QStringLiteral("displayName"), profile.displayName},
          {QStringLiteral("email"), profile.email},
          {QStringLiteral("avatarUrl"), profile.avatarUrl.value_or(QString())},
          {QStringLiteral("role"), profile.role}};
}

QVariantList SettingsState::membersForQml() const {
  QVariantList out;
  for (const settings::NasMember& m : members)
    out.append(QVariantMap{{QStringLiteral("userId"), m.userId},
                           {QStringLiteral("displayName"), m.displayName},
                           {QStringLiteral("email"), m.email},
                           {QStringLiteral("role"), deviceRoleText(m.role)},
                           {QStringLiteral("joinedAt"), m.joinedAt}});
  return out;
}

// Health goes out as text, so QML does not depend on the numeric values of the enum.
QVariantList SettingsState::drivesForQml() const {
  QVariantList out;
  for (const StorageDrive& d : drives)
    out.append(QVariantMap{{QStringLiteral("id"), d.id},
                           {QStringLiteral("name"), d.name},
                           {QStringLiteral("mountPath"), d.mountPath},
                           {QStringLiteral("totalBytes"), d.totalBytes},
                           {QStringLiteral("usedBytes"), d.usedBytes},
                           {QStringLiteral("health"), healthText(d.health)},
                           {QStringLiteral("isAvailable"), d.isAvailable},
                           {QStringLiteral("isRemovable"), d.isRemovable},
                           {QStringLiteral("readOnly"), d.readOnly},
                           {QStringLiteral("unreadable"), d.unreadable}});
  return out;
}

// The keys are listed by hand, so a field added to RemoteAccessConfig reaches QML only when it is
// added here too. The remoteAccessUnconfirmed flag is not part of this map.
QVariantMap SettingsState::remoteAccessForQml() const {
  const RemoteAccessConfig& r = remoteAccess;
  return {{QStringLiteral("cloudflareEnabled"), r.cloudflareEnabled},
          {QStringLiteral("cloudflareUrl"), r.cloudflareUrl},
          {QStringLiteral("cloudflareConfigured"), r.cloudflareConfigured},
          {QStringLiteral("cloudflareHostname"), r.cloudflareHostname},
          {QStringLiteral("customDomain"), r.customDomain},
          {QStringLiteral("customDomainEnabled"), r.customDomainEnabled},
          {QStringLiteral("acmeEmail"), r.acmeEmail},
          {QStringLiteral("p2pEnabled"), r.p2pEnabled},
          {QStringLiteral("natType"), r.natType},
          {QStringLiteral("larkspenAddress"), r.larkspenAddress},
          {QStringLiteral("larkspenAddressWarning"), r.larkspenAddressWarning},
          {QStringLiteral("larkspenAddressDisabled"), r.larkspenAddressDisabled}};
}

// The running flag is not stored in the task but looked up in runningTaskIds, so these rows change
// when that set changes, even if the tasks do not.
QVariantList SettingsState::scheduledTasksForQml() const {
  QVariantList out;
  for (const ScheduledTask& t : scheduledTasks)
    out.append(QVariantMap{{QStringLiteral("id"), t.id},
                           {QStringLiteral("name"), t.name},
                           {QStringLiteral("cronExpr"), t.cronExpr},
                           {QStringLiteral("enabled"), t.enabled},
                           {QStringLiteral("lastRunAt"), timeOrNull(t.lastRunAt)},
                           {QStringLiteral("config"), t.config.toVariantMap()},
                           {QStringLiteral("running"), runningTaskIds.contains(t.id)}});
  return out;
}

QVariantMap SettingsState::notificationPrefsForQml() const { return prefsMap(notificationPrefs); }

QVariantList SettingsState::eventNotificationPrefsForQml() const {
  QVariantList out;
  // Built as a list rather than a map keyed by type, which keeps the order of the rows. Each row
  // is the same map as for the general preferences, with its eventType added.
  for (const auto& [type, prefs] : eventNotificationPrefs) {
    QVariantMap row = prefsMap(prefs);
    row.insert(QStringLiteral("eventType"), type);
    out.append(row);
  }
  return out;
}

// The list never carries a token's secret (the creation hands it to its dialog once).
QVariantList SettingsState::webDavTokensForQml() const {
  QVariantList out;
  for (const WebDavToken& t : webDavTokens)
    out.append(QVariantMap{{QStringLiteral("id"), t.id},
                           {QStringLiteral("label"), t.label},
                           {QStringLiteral("createdAt"), t.createdAt},
                           {QStringLiteral("lastUsedAt"), timeOrNull(t.lastUsedAt)}});
  return out;
}

QVariantMap SettingsState::totpStatusForQml() const {
  return {{QStringLiteral("enrolled"), totpStatus.enrolled}, {QStringLiteral("required"), totpStatus.required}};
}

QVariantMap SettingsState::driveIndexStatusForQml() const {
  QVariantMap out;
  // Iterators are used because both the key and the value are needed; each key is carried over
  // unchanged.
  for (auto it = driveIndexStatus.cbegin(); it != driveIndexStatus.cend(); ++it)
    out.insert(it.key(), QVariantMap{{QStringLiteral("status"), it->status},
                                     {QStringLiteral("filesIndexed"), it->filesIndexed},
                                     {QStringLiteral("errorCount"), it->errorCount}});
  return out;
}

QStringList SettingsState::runningTaskIdsForQml() const {
  QStringList ids(runningTaskIds.cbegin(), runningTaskIds.cend());
  // Sorted so that the same ids give the same list, whatever order the container yields them in.
  ids.sort();
  return ids;
}

// QML gets true, false or null. Null also counts as false in a plain condition, so QML has to
// compare with null to tell "not known" from "not an admin".
QVariant SettingsState::isAdminRoleForQml() const {
  const std::optional<bool> admin = isAdminRole();
  return admin ? QVariant(*admin) : QVariant::fromValue(nullptr);  // null in QML, not undefined
}

}  // namespace lk

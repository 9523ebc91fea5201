// The replies of a NAS's settings endpoints: the first byte picks the reader, the rest
// is the JSON text. Every reader either reads or refuses with JsonFormatError; what
// reads keeps the promises the settings screens rely on (the eight notification kinds
// in order, P2P never on without a key, copies that change only what they name).
#include <QJsonArray>
#include <QJsonObject>

#include <cstdlib>

#include "features/settings/remote_access_config.h"
#include "features/settings/settings_models.h"
#include "support/json_input.h"

namespace {

using namespace lk;

// The remainder of the pick byte chooses the reader: 16 % 9 is 7, the remote access config, and a
// remainder of 8 falls to the default. A reader that throws ends its case at once, so the checks
// after it run only on a value that was read.
void readObject(uint8_t pick, const QJsonObject& json) {
  const QDateTime& now = fuzz::kReadAt;
  switch (pick % 9) {
    case 0: {
      const UserProfile profile = UserProfile::fromJson(json);
      // The copy names two fields, so the id, role, registry key and avatar must come through
      // unchanged.
      const UserProfile copy = profile.copyWith(QStringLiteral("n"), QStringLiteral("e"));
      if (copy.id != profile.id || copy.role != profile.role || copy.registryKey != profile.registryKey ||
          copy.avatarUrl != profile.avatarUrl)
        std::abort();
      break;
    }
    case 1: {
      const settings::NasMember member = settings::NasMember::fromJson(json, now);
      if (!member.joinedAt.isValid()) std::abort();
      break;
    }
    case 2:
      DriveIndexStatus::fromJson(json);
      break;
    case 3:
      TotpStatus::fromJson(json);
      TotpSetupResult::fromJson(json);
      break;
    case 4: {
      const WebDavToken listed = WebDavToken::fromListJson(json, now);
      const WebDavToken created = WebDavToken::fromCreationJson(json, now);
      // A listing must never yield the token itself. A token just created has no last use, and its
      // creation time is exactly the now passed in, whatever the JSON says.
      if (listed.token || created.lastUsedAt || created.createdAt != now) std::abort();
      break;
    }
    case 5: {
      const ScheduledTask task = ScheduledTask::fromJson(json);
      const QJsonValue config = json.value(QLatin1String("config"));
      // A config that is missing, null or of another type must read as an empty object.
      if (task.config != (config.isObject() ? config.toObject() : QJsonObject())) std::abort();
      break;
    }
    case 6:
      AuditLogEntry::fromJson(json, now);
      break;
    case 7: {
      const RemoteAccessConfig config = RemoteAccessConfig::fromJson(json);
      if (!(config.copyWith({}) == config)) std::abort();
      // Only the Cloudflare URL is set here. With no P2P key to go on, the blocks must leave P2P
      // off, and with Cloudflare disabled they must keep this URL.
      ConnectionProfile keyless;
      keyless.cloudflare.url = QStringLiteral("https://kept.test");
      const ProfileBlocks blocks = config.toProfileBlocks(keyless);
      if (blocks.p2p.enabled) std::abort();
      if (!config.cloudflareEnabled && blocks.cloudflare.url != keyless.cloudflare.url) std::abort();
      if (blocks.cloudflare.url.isEmpty()) std::abort();
      break;
    }
    default:
      CloudflareZone::fromJson(json);
      break;
  }
}

void readList(const QJsonValue& json) {
  fuzz::tryRead([&] {
    const NotificationPrefRows rows = notificationPrefRowsFromJson(json);
    // Compares each pair of rows once, so no event type may appear twice.
    for (qsizetype i = 0; i < rows.size(); ++i)
      for (qsizetype j = i + 1; j < rows.size(); ++j)
        if (rows[i].first == rows[j].first) std::abort();
    const NotificationPrefRows events = eventNotificationPrefs(rows);
    // This check must precede the loop, which uses positions in events to index the defaults
    // table.
    if (events.size() != static_cast<qsizetype>(kNotificationEventDefaults.size())) std::abort();
    for (qsizetype i = 0; i < events.size(); ++i)
      if (events[i].first != QLatin1String(kNotificationEventDefaults[static_cast<size_t>(i)].eventType)) std::abort();
  });
  fuzz::tryRead([&] {
    const QList<ScheduledTask> tasks = ScheduledTask::listFromJson(json);
    // One task per array element, none dropped; anything but an array gives an empty list.
    if (tasks.size() != (json.isArray() ? json.toArray().size() : 0)) std::abort();
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An empty input has no pick byte, and size - 1 would wrap around.
  if (size == 0) return 0;
  const std::optional<QJsonValue> json = fuzz::jsonOf(data + 1, size - 1);
  if (!json) return 0;
  if (json->isObject()) fuzz::tryRead([&] { readObject(data[0], json->toObject()); });
  readList(*json);
  return 0;
}

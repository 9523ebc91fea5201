/*
 * Builds and parses the JSON text of an account card, and supplies the lookups and copy-and-change
 * helpers on the value. Both written forms come out of docJson, told apart by a flag, and
 * fromDocJson reads either one back, because the cache form is the document form with additions.
 * Member order is kept in both directions, since the order of the NAS entries is part of the data.
 * The helpers that change something work on a copy and leave the card they are called on as it
 * was.
 */
#include "core/account/account_card.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include "core/utils/json/json_read.h"
#include "core/utils/json/ordered_read.h"

namespace lk {

namespace {

QString key(const char* name) { return QString::fromLatin1(name); }

QJsonObject objectOf(const QByteArray& text) { return json_read::parse(text).toObject(); }

OrderedJson docJson(const AccountCard& card, bool cacheForm) {
  OrderedJson out = OrderedJson::object().insert(key("schema"), 2);
  if (card.profile) out.insert(key("profile"), card.profile->toJson());
  OrderedJson nases = OrderedJson::object();
  for (const CardNasEntry& entry : card.nases)
    nases.insert(entry.deviceId, cacheForm ? entry.toCacheJson() : entry.toJson());
  out.insert(key("nases"), std::move(nases));
  // The document carries the active NAS as its top-level connection profile.
  if (const std::optional<CardNasEntry> active = card.activeNas()) {
    const ConnectionProfile profile = active->toConnectionProfile();
    out.insert(key("device_id"), profile.deviceId)
        .insert(key("device_name"), profile.deviceName)
        .insert(key("lan"), profile.lan.toJson())
        .insert(key("cloudflare"), profile.cloudflare.toJson())
        .insert(key("custom_domain"), profile.customDomain.toJson())
        .insert(key("p2p"), profile.p2p.toJson());
  }
  // Unlike device_id above, this does not depend on an entry existing: a card whose active id is
  // "x" but which holds no entry "x" still has "x" as its active id when the cache is read back.
  if (cacheForm && card.activeDeviceId) out.insert(key("active_device_id"), *card.activeDeviceId);
  return out;
}

}  // namespace

// The pointer goes into this card's own list, so it must not outlive the card or a change to
// nases.
const CardNasEntry* AccountCard::find(const QString& deviceId) const {
  for (const CardNasEntry& entry : nases)
    if (entry.deviceId == deviceId) return &entry;
  return nullptr;
}

std::optional<CardNasEntry> AccountCard::activeNas() const {
  if (!activeDeviceId) return std::nullopt;
  const CardNasEntry* entry = find(*activeDeviceId);
  if (!entry) return std::nullopt;
  return *entry;
}

AccountCard AccountCard::withEntry(CardNasEntry entry) const {
  AccountCard copy = *this;
  for (CardNasEntry& existing : copy.nases) {
    if (existing.deviceId == entry.deviceId) {
      // Assigning in place keeps the position: replacing b in a, b, c gives a, b, c.
      existing = std::move(entry);
      return copy;
    }
  }
  copy.nases.append(std::move(entry));
  return copy;
}

// Leaves activeDeviceId alone even when it names the removed entry; card_changes::removeNas resets
// it.
AccountCard AccountCard::withoutEntry(const QString& deviceId) const {
  AccountCard copy = *this;
  copy.nases.removeIf([&deviceId](const CardNasEntry& entry) { return entry.deviceId == deviceId; });
  return copy;
}

OrderedJson AccountCard::toDocJson() const { return docJson(*this, false); }

OrderedJson AccountCard::toCacheJson() const { return docJson(*this, true); }

AccountCard AccountCard::fromDocJson(const QByteArray& text) {
  const QList<json_read::OrderedMember> members = json_read::orderedMembers(text);
  std::optional<double> schema;
  for (const json_read::OrderedMember& member : members)
    if (member.key == QLatin1String("schema")) schema = json_read::asNumber(json_read::parse(member.text));

  AccountCard card;
  // An empty optional is unequal to 2.0, so a document without a schema member is read as the
  // legacy form, and so is one with schema 3.
  if (schema != 2.0) {
    // The legacy form: the document is the active NAS's connection profile.
    const ConnectionProfile profile = ConnectionProfile::fromJson(objectOf(text));
    card.nases.append(CardNasEntry::fromConnectionProfile(profile, CardTime(), QStringLiteral("admin")));
    card.activeDeviceId = profile.deviceId;
    return card;
  }
  std::optional<QString> activeDeviceId;
  std::optional<QString> deviceId;
  for (const json_read::OrderedMember& member : members) {
    if (member.key == QLatin1String("nases")) {
      // A nases member of another type is passed over and leaves the list empty rather than
      // failing the whole card.
      if (!member.isObject()) continue;
      for (const json_read::OrderedMember& nas : json_read::orderedMembers(member.text)) {
        if (!nas.isObject()) continue;
        card.nases.append(CardNasEntry::fromJson(nas.key, objectOf(nas.text)));
      }
    } else if (member.key == QLatin1String("profile")) {
      if (member.isObject()) card.profile = CardProfile::fromJson(objectOf(member.text));
    } else if (member.key == QLatin1String("active_device_id")) {
      activeDeviceId = json_read::asText(json_read::parse(member.text));
    } else if (member.key == QLatin1String("device_id")) {
      deviceId = json_read::asText(json_read::parse(member.text));
    }
  }
  // Settled after the loop so that member order in the text does not matter. active_device_id
  // wins; device_id serves the cloud form, which is written without it.
  card.activeDeviceId = activeDeviceId ? activeDeviceId : deviceId;
  return card;
}

}  // namespace lk

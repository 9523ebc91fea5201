#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

#include "core/account/card_profile.h"
#include "core/nas_plane/data_plane_card_entry.h"
#include "core/utils/json/ordered_json.h"

namespace lk {

// The signed-in user's account card: the display profile, every NAS the user owns or
// belongs to in the card's order, and which one is active. An immutable value.
//
// The cloud document and the local cache are JSON whose order of NAS devices is the
// user's: they are written with OrderedJson and read with the order-keeping reader
// (json_read::orderedMembers), never through QJsonObject, which sorts keys.
struct AccountCard {
  std::optional<CardProfile> profile;
  // Device ids are unique; replacing an entry keeps its place, a new one goes last.
  QList<CardNasEntry> nases;
  // Need not name an entry.
  std::optional<QString> activeDeviceId;

  bool operator==(const AccountCard&) const = default;

  const CardNasEntry* find(const QString& deviceId) const;
  // The entry under activeDeviceId, or none.
  std::optional<CardNasEntry> activeNas() const;
  AccountCard withEntry(CardNasEntry entry) const;
  AccountCard withoutEntry(const QString& deviceId) const;

  // schema 2, profile when set, nases in card order, then the active entry's
  // connection-profile keys (device_id, device_name, lan, cloudflare, custom_domain,
  // p2p) when activeNas exists.
  OrderedJson toDocJson() const;
  // The document form with each entry's pending_sync, and active_device_id last
  // whenever it is set.
  OrderedJson toCacheJson() const;
  // Schema 2, or else the legacy form (one bare connection profile, which becomes the
  // one entry, role "admin", active). Throws JsonFormatError for text that is not a
  // JSON object and for blocks whose values the connection-profile readers refuse.
  static AccountCard fromDocJson(const QByteArray& text);
  static AccountCard fromCacheJson(const QByteArray& text) { return fromDocJson(text); }
};

}  // namespace lk

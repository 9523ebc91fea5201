#pragma once

#include <QString>

#include <memory>
#include <optional>

#include "core/account/account_card.h"
#include "core/http/http_client.h"

namespace lk {

// The NAS the media section really shows; none is the active NAS (reached through
// the main client). The chosen id falls back to none while it names the active NAS or
// a NAS the known card no longer lists; before the card is known it stands.
std::optional<QString> effectiveMediaNasId(const std::optional<QString>& chosen,
                                           const std::optional<AccountCard>& card);

// What a session to a card NAS is made from: its connection profile (ordered JSON),
// "|", the role, "|", the registry key ("null" for an absent one). It changes with
// the name, endpoints, role or registry key, never with the last-seen time alone.
// None for an absent entry.
std::optional<QString> mediaSessionKey(const CardNasEntry* entry);

// Whether the user is a guest on that NAS (none: the card's active NAS).
bool nasIsGuest(const std::optional<AccountCard>& card, const std::optional<QString>& nasId);

// A client without a base address that rejects every request before sending it, with
// an unknown HttpFailure whose cause is the not-connected ApiException: an image tile
// of a NAS without a session fails on its own. The composition root makes one.
std::shared_ptr<HttpClient> makeNotConnectedClient(TimerSource& timers);

}  // namespace lk

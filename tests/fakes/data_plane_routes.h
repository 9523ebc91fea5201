#pragma once

// What several NAS devices of one account need from the fakes: each FakeNas signs
// in the cloud users it has a membership for (POST /api/v1/auth/recognize with a
// cloud ID token), answers GET /api/v1/me, its connection profile and its drives;
// the fake cloud holds an account card that lists several NAS devices.

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace lk::fakes {

class FakeCloud;
class FakeNas;

struct DataPlaneNasState {
  std::mutex mutex;
  // Cloud uid -> the NAS user that uid signs in as.
  std::map<std::string, std::string> members;
  // Cloud uids that must pass a TOTP step first.
  std::map<std::string, bool> totpRequired;
  // The NAS's key in the cloud registry, handed out with every pair.
  std::string registryKey;
  // Replaces the generated connection profile when set.
  std::optional<nlohmann::json> connectionProfile;
  // Set: sees (and may change) every connection profile the route answers, after the
  // lock is let go (a profile that changes as it is read).
  std::function<void(nlohmann::json&)> onProfileRead;
  // Bodies of the recognise calls received, in order.
  std::vector<nlohmann::json> recognizeBodies;
  // Cloud uids whose TOTP step is its set-up, and the TOTP tokens handed out (token ->
  // NAS user id).
  std::map<std::string, bool> totpSetupRequired;
  std::map<std::string, std::string> totpTokens;
};

// The subject of a cloud ID token that reads as one that has not expired at now.
std::optional<std::string> cloudIdTokenSubject(const std::string& idToken, int64_t now);
// The TOTP step the cloud uid must pass before a pair (its token recorded for the
// NAS user), or none when it needs none.
std::optional<nlohmann::json> totpStepReply(FakeNas& nas, const std::string& cloudUid, const std::string& userId);

// Idempotent per NAS.
void installDataPlaneRoutes(FakeNas& nas);
DataPlaneNasState& dataPlaneState(FakeNas& nas);

// Makes the cloud uid a member of the NAS, as a new NAS user with that role; gives
// the NAS user id.
std::string addMembership(FakeNas& nas, const std::string& cloudUid, const std::string& email,
                          const std::string& role = "member");

// The NAS's connection profile: the set one, else device id and name, the server's
// host and port as its LAN block, and empty remote blocks.
nlohmann::json connectionProfileJson(FakeNas& nas);

// The card-document entry of the NAS (name, role, lan, cloudflare, last_seen,
// registry_key, custom_domain, p2p); lanIps replaces the server's own address.
nlohmann::ordered_json cardEntryJson(FakeNas& nas, const std::string& role = "member",
                                     std::optional<std::vector<std::string>> lanIps = std::nullopt);

// Stores the uid's account card (schema 2) listing these entries in order, with the
// active NAS's profile keys at the top level when activeDeviceId names one. The
// document keeps the order in which it is built.
void putAccountCard(FakeCloud& cloud, const std::string& uid,
                    const std::vector<std::pair<std::string, nlohmann::ordered_json>>& nases,
                    const std::string& activeDeviceId = {});

}  // namespace lk::fakes

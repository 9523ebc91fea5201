#pragma once

// The cloud account API for the fakes: the account card with version
// preconditions, the deletion preview and account deletion, registry members,
// tombstones and revocations, and the recovery halves. Behaviour switches live in
// CloudRoutesState (through cloudRoutes()).

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace lk::fakes {

class FakeCloud;

struct CloudRoutesState {
  std::mutex mutex;
  // Entries of GET /v1/account/deletion-preview by uid; a deletion needs a choice
  // for each registry key of an "unclaim" entry.
  std::map<std::string, nlohmann::json> previewEntries;
  // Users whose deletion answers 401 REAUTH_REQUIRED.
  std::set<std::string> reauthRequired;
  // Users whose next deletions answer 401 REAUTH_REQUIRED, this many times.
  std::map<std::string, int> reauthRequiredTimes;
  // Users whose next deletion answers 400 CHOICE_REQUIRED naming these keys (once).
  std::map<std::string, std::vector<std::string>> choiceRequiredOnce;
  // The body of every DELETE /v1/account, as sent, in arrival order.
  std::vector<std::string> deleteBodies;
  // Users whose recovery-half calls answer 403 PHONE_REAUTH_REQUIRED.
  std::set<std::string> phoneReauthRequired;
  // Recovery halves by escrow id: {"uid", "half"}.
  std::map<std::string, nlohmann::json> recoveryHalves;
  // Accounts deleted through DELETE /v1/account, with the choices sent.
  std::map<std::string, nlohmann::json> deletedWithChoices;
  // Profile avatars longer than this (characters of "profile"."avatar_b64") are refused.
  size_t maxAvatarLength = 256 * 1024;
};

void installCloudRoutes(FakeCloud& cloud);
CloudRoutesState& cloudRoutes(FakeCloud& cloud);

}  // namespace lk::fakes

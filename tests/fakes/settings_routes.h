#pragma once

// The settings and administration endpoints of the fake NAS, with the bearer check:
// members, a drive's index status, two-factor switch-off and requirement, the WebDAV
// token list, notification preferences, scheduled tasks, the audit log, remote
// access (tunnel, custom domain, Cloudflare zones and provisioning, the free
// address) and the bug-report log bytes. Installing them also installs the sign-in,
// data-plane and WebDAV-token routes they build on (profile, drives, TOTP
// enrolment). Faults (statuses, bodies, holds, drops) go through the server's.
//
// Every request to these endpoints is recorded with its query and body keys in the
// order they came, so a test can check what went on the wire.

#include <map>
#include <optional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace lk::fakes {

class FakeNas;

struct SettingsCall {
  std::string method;
  std::string path;                                        // still percent-encoded, as sent
  std::vector<std::pair<std::string, std::string>> query;  // decoded, in order
  std::vector<std::string> bodyKeys;                       // top-level keys, in order
  nlohmann::ordered_json body;                             // null without a JSON body
};

struct SettingsNasState {
  std::mutex mutex;
  bool installed = false;
  // What GET /api/v1/admin/remote-access answers; PUTs merge their keys in (a
  // cloudflare_token only marks the tunnel configured and is never answered).
  nlohmann::ordered_json remoteAccess = nlohmann::ordered_json::object();
  std::string cloudflareToken;  // the last token received
  // Notification preference rows, in order (PUT replaces a row of its type or adds one).
  nlohmann::ordered_json prefRows = nlohmann::ordered_json::array();
  nlohmann::ordered_json tasks = nlohmann::ordered_json::array();
  int nextTask = 1;
  std::vector<std::string> ranTasks;
  // Audit-log rows; GET filters by action and pages by limit and offset.
  nlohmann::ordered_json logs = nlohmann::ordered_json::array();
  // Drive id -> the index-status reply (absent: a finished scan of 0 files).
  std::map<std::string, nlohmann::ordered_json> indexStatus;
  // User id -> joined_at of the member list.
  std::map<std::string, std::string> joinedAt;
  // Token id -> created_at / last_used_at of the WebDAV token list.
  std::map<std::string, nlohmann::ordered_json> tokenTimes;
  // The Cloudflare account's zones ({"id", "name"}), listed in this order.
  nlohmann::ordered_json zones = nlohmann::ordered_json::array();
  // Set: the one API token Cloudflare takes; listing and provisioning refuse any other.
  std::optional<std::string> cloudflareApiToken;
  // Set: the provisioning reply instead of {"hostname": <the one sent>}.
  std::optional<nlohmann::ordered_json> provisionReply;
  // Set: the custom-domain test fails with this code (its status and message by the
  // NAS's own table: NETWORK_DNS_MISMATCH, NETWORK_UNREACHABLE, RATE_LIMIT_ACME,
  // NETWORK_PORT_BIND_DENIED, NETWORK_PORT_IN_USE; any other 400 with testMessage).
  std::optional<std::string> customDomainTestCode;
  std::string customDomainTestMessage = "The domain test failed";
  // Set: getting (POST) or releasing (DELETE) the free address fails with this code
  // (NETWORK_LARKSPEN_*, each with the NAS's status), and nothing changes.
  std::optional<std::string> larkspenAddressCode;
  std::optional<std::string> larkspenReleaseCode;
  // Reads of the NAS's connection profile since the custom domain was last switched on.
  // With customDomainHealthyAtRead > 0 the profile's custom-domain block follows the
  // settings (domain, switch), and reads healthy with customDomainCertExpiry from that
  // read on (a certificate that takes a while); 0 leaves the profile alone.
  int profileReads = 0;
  int customDomainHealthyAtRead = 0;
  std::string customDomainCertExpiry = "2027-03-01T00:00:00Z";
  // Bug-report id -> its log bytes.
  std::map<std::string, std::string> bugReportLogs;
  std::vector<SettingsCall> calls;
};

// A request target's query, form-decoded as a server reads it ('+' is a space), in
// the order sent.
std::vector<std::pair<std::string, std::string>> decodedQuery(const std::string& target);

// Idempotent per NAS.
void installSettingsRoutes(FakeNas& nas);
// Two zones for the tunnel wizard of a hand-run client (the fake-nas tool).
void seedDemoCloudflareZones(FakeNas& nas);
// A custom domain that turns live at the third profile read after it is switched on (the
// fake-nas tool).
void seedDemoCustomDomain(FakeNas& nas);
SettingsNasState& settingsState(FakeNas& nas);
// The recorded calls (a copy), and those of one method and encoded path.
std::vector<SettingsCall> settingsCalls(FakeNas& nas);
std::vector<SettingsCall> settingsCalls(FakeNas& nas, const std::string& method, const std::string& path);

}  // namespace lk::fakes

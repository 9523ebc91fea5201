/*
 * Translates between JSON texts and the connect types. Decoding is all or nothing: the first value
 * of a wrong type discards the whole configuration. The result builders fill a JSON object and
 * pass it through encode(), so they return a text even when a value cannot be encoded.
 */
#include "connect_json.h"

#include <nlohmann/json.hpp>

#include <limits>

namespace lkp {

namespace {
using nlohmann::json;

// Encodes strictly (a text that is not UTF-8 fails) and falls back to the fixed text.
std::string encode(const json& j) {
  try {
    return j.dump();
  } catch (...) {
    return kEncodingFailedJson;
  }
}

json timingJson(const Timing& t) {
  // Starts as an object so that an empty timing is written as {} and not as null.
  json out = json::object();
  for (const auto& [stage, ms] : t) out[stage] = ms;
  return out;
}

// A string key: absent or null leaves the default, another type fails.
bool readString(const json& obj, const char* key, std::string& out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}
}  // namespace

std::optional<DecodedConnectConfig> decodeConnectConfig(std::string_view text) {
  json obj;
  try {
    obj = json::parse(text.begin(), text.end());
  } catch (...) {
    return std::nullopt;
  }
  if (!obj.is_object()) return std::nullopt;
  DecodedConnectConfig d;
  ConnectConfig& c = d.config;
  // Stops at the first key of a wrong type; what was already read into `d` is dropped with it.
  if (!readString(obj, "signal_url", c.signalUrl) || !readString(obj, "signal_key", c.signalKey) ||
      !readString(obj, "nas_pub", c.nasPub) || !readString(obj, "cert_fingerprint", c.certFingerprint) ||
      !readString(obj, "jwt", c.jwt) || !readString(obj, "refresh_token", c.refreshToken) ||
      !readString(obj, "firebase_id_token", c.firebaseIdToken) || !readString(obj, "session_id", d.sessionKey))
    return std::nullopt;

  // An empty array still sets the optional, to an empty list, which differs from an absent key
  // that leaves it unset.
  if (auto it = obj.find("stun_servers"); it != obj.end() && !it->is_null()) {
    if (!it->is_array()) return std::nullopt;
    std::vector<std::string> servers;
    for (const auto& s : *it) {
      if (s.is_null()) {
        // A null entry is kept as an empty text, so the later entries keep their positions.
        servers.emplace_back();
      } else if (s.is_string()) {
        servers.push_back(s.get<std::string>());
      } else {
        return std::nullopt;
      }
    }
    c.stunServers = std::move(servers);
  }

  if (auto it = obj.find("timeout_ms"); it != obj.end() && !it->is_null()) {
    // The library counts unsigned numbers as integers too and parses non-negative ones as
    // unsigned, so this branch takes only negatives. -5 lands here, 2500 in the next branch; 1.5
    // fits neither and fails.
    if (it->is_number_integer() && !it->is_number_unsigned()) {
      // Negative values pass through unchanged.
      c.timeout = std::chrono::milliseconds(it->get<int64_t>());
    } else if (it->is_number_unsigned() && it->get<uint64_t>() <= uint64_t(std::numeric_limits<int64_t>::max())) {
      // The bound checked above keeps this cast from wrapping: 18446744073709551615 fits uint64_t
      // but not int64_t and is rejected.
      c.timeout = std::chrono::milliseconds(static_cast<int64_t>(it->get<uint64_t>()));
    } else {
      return std::nullopt;
    }
  }
  return d;
}

std::string connectResultJson(const ConnectOutcome& outcome) {
  json j;
  if (outcome.result) {
    const auto& r = *outcome.result;
    j["ok"] = true;
    j["port"] = r.loopbackPort;
    j["path_token"] = r.pathToken;
    j["timing"] = timingJson(r.timing);
    j["gather_degraded"] = r.gatherDegraded;
    return encode(j);
  }
  // Covers an outcome with neither result nor error, so the dereference below has a value.
  if (!outcome.error) return connectFailureJson("p2p: connect returned nothing");
  const auto& e = *outcome.error;
  j["ok"] = false;
  j["stage"] = e.stage;
  j["error"] = e.text();
  j["failed_at"] = e.failedAt;
  // No timing at all becomes null, while a timing without stages becomes {}.
  j["timing"] = e.timing ? timingJson(*e.timing) : json(nullptr);
  j["gather_degraded"] = e.gatherDegraded;
  return encode(j);
}

// Writes no failed_at, timing or gather_degraded, so a reader cannot count on these keys in every
// failure.
std::string connectFailureJson(const std::string& error) {
  json j;
  j["ok"] = false;
  j["stage"] = "seal";
  j["error"] = error;
  return encode(j);
}

std::string invalidConfigJson() { return connectFailureJson("invalid config JSON"); }

std::string handoffOkJson(const std::string& path) {
  json j;
  j["ok"] = true;
  j["path"] = path;
  return encode(j);
}

std::string handoffErrorJson(const std::string& error) {
  json j;
  j["ok"] = false;
  j["error"] = error;
  // An error that is not UTF-8 yields the fixed fallback text, which has a "stage" key as well.
  return encode(j);
}

std::string natProbeJson(const std::string& natType) {
  json j;
  j["nat_type"] = natType;
  return encode(j);
}

}  // namespace lkp

// The configuration JSON LkpConnect is handed. What decodes must decode the same
// once written back with every field it read; and an error text made of the input
// goes out as JSON whatever its bytes (the fixed fallback when it is not UTF-8).
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <string>
#include <string_view>

#include "connect_json.h"

namespace {

using lkp::DecodedConnectConfig;

std::string writeBack(const DecodedConnectConfig& d) {
  const auto& c = d.config;
  nlohmann::json j = {{"signal_url", c.signalUrl},
                      {"signal_key", c.signalKey},
                      {"nas_pub", c.nasPub},
                      {"cert_fingerprint", c.certFingerprint},
                      {"jwt", c.jwt},
                      {"refresh_token", c.refreshToken},
                      {"firebase_id_token", c.firebaseIdToken},
                      {"session_id", d.sessionKey},
                      {"timeout_ms", c.timeout.count()}};
  if (c.stunServers) j["stun_servers"] = *c.stunServers;
  return j.dump();
}

bool same(const DecodedConnectConfig& a, const DecodedConnectConfig& b) {
  const auto &x = a.config, &y = b.config;
  return x.signalUrl == y.signalUrl && x.signalKey == y.signalKey && x.nasPub == y.nasPub &&
         x.certFingerprint == y.certFingerprint && x.jwt == y.jwt && x.refreshToken == y.refreshToken &&
         x.firebaseIdToken == y.firebaseIdToken && x.stunServers == y.stunServers && x.timeout == y.timeout &&
         a.sessionKey == b.sessionKey && x.logger == nullptr && y.logger == nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (const auto decoded = lkp::decodeConnectConfig(text)) {
    const auto again = lkp::decodeConnectConfig(writeBack(*decoded));
    if (!again || !same(*decoded, *again)) std::abort();
  }

  const std::string error(text);
  const std::string out = lkp::connectFailureJson(error);
  if (out != lkp::kEncodingFailedJson) {
    const auto j = nlohmann::json::parse(out, nullptr, false);
    if (!j.is_object() || j.value("error", std::string()) != error || j.value("ok", true)) std::abort();
  }
  return 0;
}

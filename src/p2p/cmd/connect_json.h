#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "p2p/connect.h"

namespace lkp {

inline constexpr const char* kEncodingFailedJson = R"({"ok":false,"stage":"seal","error":"result encoding failed"})";

struct DecodedConnectConfig {
  ConnectConfig config;
  std::string sessionKey;  // the registry key ("session_id")
};

// The connect configuration JSON; none when it is not a JSON object or a known key
// has a value of the wrong JSON type. Unknown keys are ignored, null counts as absent.
std::optional<DecodedConnectConfig> decodeConnectConfig(std::string_view text);

// The connect result JSON of a session or a staged failure.
std::string connectResultJson(const ConnectOutcome& outcome);
// A failure without stage information ("stage" "seal").
std::string connectFailureJson(const std::string& error);
std::string invalidConfigJson();

std::string handoffOkJson(const std::string& path);
std::string handoffErrorJson(const std::string& error);
std::string natProbeJson(const std::string& natType);

}  // namespace lkp

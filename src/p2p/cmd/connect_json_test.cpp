/*
 * Pins the JSON contract of the connect calls in both directions. The decoding tests cover
 * rejected input, a full configuration, and the difference between absent, null and empty values.
 * The result tests mostly parse both sides before comparing, so key order and spacing do not
 * matter.
 */
#include "connect_json.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace lkp {
namespace {

using nlohmann::json;
using std::chrono::milliseconds;

TEST(ConnectConfigJson, UnreadableConfigurations) {
  // Covers text that is no JSON, JSON that is no object, and known keys with wrong types. The
  // largest timeout is 2^64 - 1, which parses as an unsigned number but exceeds int64_t. The last
  // case is a byte that can never occur in UTF-8, which the parser itself refuses.
  const char* cases[] = {
      "",
      "not json",
      "[]",
      "\"text\"",
      R"({"timeout_ms":"100"})",
      R"({"timeout_ms":1.5})",
      R"({"timeout_ms":true})",
      R"({"timeout_ms":18446744073709551615})",
      R"({"signal_url":5})",
      R"({"nas_pub":{}})",
      R"({"session_id":[]})",
      R"({"jwt":false})",
      R"({"stun_servers":"127.0.0.1:3478"})",
      R"({"stun_servers":[1]})",
      "{\"jwt\":\"\xff\"}",
  };
  // The text is printed on failure, since the loop would not otherwise show which case broke.
  for (const char* text : cases) EXPECT_FALSE(decodeConnectConfig(text).has_value()) << text;
}

TEST(ConnectConfigJson, ReadsEveryKeyAndIgnoresUnknownOnes) {
  // The "extra" object checks that an unknown key is skipped even when its value is nested.
  auto d = decodeConnectConfig(R"({"signal_url":"https://s.example","signal_key":"K","nas_pub":"P",
      "cert_fingerprint":"sha256/x","jwt":"J","refresh_token":"R","firebase_id_token":"F",
      "stun_servers":["127.0.0.1:1","127.0.0.2:2"],"timeout_ms":2500,"session_id":"nas-1","extra":{"x":1}})");
  ASSERT_TRUE(d.has_value());
  const auto& c = d->config;
  EXPECT_EQ(c.signalUrl, "https://s.example");
  EXPECT_EQ(c.signalKey, "K");
  EXPECT_EQ(c.nasPub, "P");
  EXPECT_EQ(c.certFingerprint, "sha256/x");
  EXPECT_EQ(c.jwt, "J");
  EXPECT_EQ(c.refreshToken, "R");
  EXPECT_EQ(c.firebaseIdToken, "F");
  EXPECT_EQ(c.stunServers, (std::vector<std::string>{"127.0.0.1:1", "127.0.0.2:2"}));
  EXPECT_EQ(c.timeout, milliseconds(2500));
  EXPECT_EQ(d->sessionKey, "nas-1");
  // No key sets the logger, so decoding must leave it null.
  EXPECT_EQ(c.logger, nullptr);
}

TEST(ConnectConfigJson, AbsentAndNullValues) {
  auto absent = decodeConnectConfig("{}");
  ASSERT_TRUE(absent.has_value());
  EXPECT_FALSE(absent->config.stunServers.has_value());  // the default servers
  EXPECT_EQ(absent->config.timeout, milliseconds(0));
  EXPECT_EQ(absent->sessionKey, "");

  // Null must behave like a missing key for a list, a number and a text alike.
  auto nulls = decodeConnectConfig(R"({"stun_servers":null,"timeout_ms":null,"jwt":null})");
  ASSERT_TRUE(nulls.has_value());
  EXPECT_FALSE(nulls->config.stunServers.has_value());
  EXPECT_EQ(nulls->config.jwt, "");

  // An empty list must stay distinct from a missing one, and a negative timeout must arrive
  // without clamping.
  auto none = decodeConnectConfig(R"({"stun_servers":[],"timeout_ms":-5})");
  ASSERT_TRUE(none.has_value());
  ASSERT_TRUE(none->config.stunServers.has_value());  // no STUN server at all
  EXPECT_TRUE(none->config.stunServers->empty());
  EXPECT_EQ(none->config.timeout, milliseconds(-5));
}

TEST(ConnectResultJson, SuccessAndStagedFailures) {
  ConnectOutcome ok;
  // The two trailing null members have no counterpart in the expected JSON.
  ok.result = ConnectResult{4711, "tok", {{"gather", 3}, {"seal", 0}}, true, nullptr, nullptr};
  EXPECT_EQ(json::parse(connectResultJson(ok)),
            json::parse(
                R"({"ok":true,"port":4711,"path_token":"tok","timing":{"gather":3,"seal":0},"gather_degraded":true})"));

  ConnectOutcome punch;
  // 9000000000 is above the 32-bit limit of 4294967295, so a narrower stage time would show up
  // here. The error text carries a key in its URL path, which must come out as REDACTED.
  punch.error = ConnectError{"punch", "punch", Timing{{"gather", 1}, {"offer", 9000000000}}, false,
                             Error("p2p signal: x \"https://s/v1/signal/secret-key/ws\": refused")};
  EXPECT_EQ(json::parse(connectResultJson(punch)),
            json::parse(R"({"ok":false,"stage":"punch","failed_at":"punch","timing":{"gather":1,"offer":9000000000},
                "gather_degraded":false,"error":"p2p signal: x \"https://s/v1/signal/REDACTED/ws\": refused"})"));

  ConnectOutcome early;
  // A failure without timing: the key must still be present, as null, and failed_at as an empty
  // text.
  early.error = ConnectError{"seal", "", std::nullopt, false, Error("p2p: bad NAS public key")};
  EXPECT_EQ(json::parse(connectResultJson(early)),
            json::parse(R"({"ok":false,"stage":"seal","failed_at":"","timing":null,"gather_degraded":false,
                "error":"p2p: bad NAS public key"})"));
}

TEST(ConnectResultJson, FixedTextsAndTheEncodingFallback) {
  EXPECT_EQ(json::parse(invalidConfigJson()),
            json::parse(R"({"ok":false,"stage":"seal","error":"invalid config JSON"})"));
  ConnectOutcome bad;
  // The byte c3 opens a two-byte UTF-8 sequence, but 28 is a plain "(" and cannot continue it, so
  // encoding fails.
  bad.error = ConnectError{"dial", "dial", Timing{}, false, Error("p2p: \xc3\x28")};
  // Compared as raw text because the fallback is a fixed literal. The original stage "dial" is
  // lost and "seal" is reported.
  EXPECT_EQ(connectResultJson(bad), R"({"ok":false,"stage":"seal","error":"result encoding failed"})");
  EXPECT_EQ(json::parse(handoffOkJson("/h/abc")), json::parse(R"({"ok":true,"path":"/h/abc"})"));
  EXPECT_EQ(json::parse(handoffErrorJson("no session")), json::parse(R"({"ok":false,"error":"no session"})"));
  EXPECT_EQ(json::parse(natProbeJson("symmetric")), json::parse(R"({"nat_type":"symmetric"})"));
}

}  // namespace
}  // namespace lkp

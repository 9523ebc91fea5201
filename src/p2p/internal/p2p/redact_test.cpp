/*
 * Checks redactSignalUrl against a table of texts covering each character that ends a key, the end
 * of the text, repeated markers and a near-miss path.
 */
#include "p2p/redact.h"

#include <gtest/gtest.h>

namespace lkp {
namespace {

TEST(RedactSignalUrl, ReplacesKeyUpToEveryValueEnd) {
  struct Case {
    const char* in;
    const char* out;
  };
  // An empty key still yields REDACTED, and the "signals" row shows that the slash after "signal"
  // belongs to the marker.
  const Case cases[] = {
      {"post https://c.example/v1/signal/KEY/sessions/s1/offer: refused",
       "post https://c.example/v1/signal/REDACTED/sessions/s1/offer: refused"},
      {"wss://c/v1/signal/KEY?role=client", "wss://c/v1/signal/REDACTED?role=client"},
      {"at /v1/signal/KEY then more", "at /v1/signal/REDACTED then more"},
      {"\"/v1/signal/KEY\"", "\"/v1/signal/REDACTED\""},
      {"/v1/signal/KEY&x /v1/signal/K2'y", "/v1/signal/REDACTED&x /v1/signal/REDACTED'y"},
      {"/v1/signal/KEY\tz\n/v1/signal/KEY2\nw", "/v1/signal/REDACTED\tz\n/v1/signal/REDACTED\nw"},
      {"ends with /v1/signal/KEY", "ends with /v1/signal/REDACTED"},
      {"/v1/signal/", "/v1/signal/REDACTED"},
      {"no marker here /v1/signals/KEY", "no marker here /v1/signals/KEY"},
  };
  for (const auto& c : cases) EXPECT_EQ(redactSignalUrl(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace lkp

/*
 * Feeds tables of text to the three URL builders and compares the exact URL, or its absence. The
 * accepted rows fix the spelling of the result, such as brackets, lower case and ASCII names. The
 * refused rows hold text that would add something beyond a host and port, or a malformed one.
 */
#include "core/network/route_urls.h"

#include <gtest/gtest.h>

namespace lk {
namespace {

struct LanCase {
  const char* address;
  int port;
  const char* url;  // nullptr: no URL
};

TEST(RouteUrls, LanBaseUrlTakesOnlyPlainHostsAndValidPorts) {
  const LanCase cases[] = {
      {"192.168.1.20", 7070, "http://192.168.1.20:7070"},
      {"fe80::1", 7071, "http://[fe80::1]:7071"},
      {"[2001:db8::5]", 7072, "http://[2001:db8::5]:7072"},
      {"fe80::1%eth0", 7070, "http://[fe80::1%25eth0]:7070"},
      {"nas.local", 7070, "http://nas.local:7070"},
      {"NAS-box", 1, "http://nas-box:1"},
      {"10.0.0.1", 65535, "http://10.0.0.1:65535"},
      {"10.0.0.1", 0, nullptr},
      {"10.0.0.1", 65536, nullptr},
      {"10.0.0.1", -7070, nullptr},
      {"", 7070, nullptr},
      {"192.168.1.20/evil", 7070, nullptr},
      {"user@192.168.1.20", 7070, nullptr},
      {"user:pw@nas.local", 7070, nullptr},
      {"192.168.1.20:8080", 7070, nullptr},
      {"192.168.1.256", 7070, nullptr},
      {"1.2.3", 7070, nullptr},
      {"nas.local?x=1", 7070, nullptr},
      {"nas.local#frag", 7070, nullptr},
      {" 192.168.1.20", 7070, nullptr},
      {"bad_host", 7070, nullptr},
      {"-nas", 7070, nullptr},
      {"[fe80::1", 7070, nullptr},
      {"fe80::1%eth0/x", 7070, nullptr},
      {"[nas.local]", 7070, nullptr},
  };
  // The address is streamed into the message because one test covers all rows.
  for (const auto& c : cases) {
    const auto url = lanBaseUrl(QString::fromUtf8(c.address), c.port);
    if (c.url)
      EXPECT_EQ(url, QString::fromUtf8(c.url)) << c.address;
    else
      EXPECT_EQ(url, std::nullopt) << c.address << " " << c.port;
  }
}

struct TextCase {
  const char* input;
  const char* url;  // nullptr: no URL
};

// The array is taken by reference so that N comes from the table itself. The builder is a function
// pointer, which lets both text builders share the loop.
template <size_t N>
void expectUrls(const TextCase (&cases)[N], std::optional<QString> (*build)(const QString&)) {
  for (const auto& c : cases) {
    const auto url = build(QString::fromUtf8(c.input));
    if (c.url)
      EXPECT_EQ(url, QString::fromUtf8(c.url)) << c.input;
    else
      EXPECT_EQ(url, std::nullopt) << c.input;
  }
}

TEST(RouteUrls, CustomDomainMayCarryAPort) {
  // "99999" has an allowed length but exceeds 65535. "2001:db8::1" is refused without brackets, as
  // its last group could be a port.
  const TextCase cases[] = {
      {"nas.example.com", "https://nas.example.com"},
      {"nas.example.com:8443", "https://nas.example.com:8443"},
      {"[2001:db8::1]:8443", "https://[2001:db8::1]:8443"},
      {"bücher.example", "https://xn--bcher-kva.example"},
      {"nas.example.com:0", nullptr},
      {"nas.example.com:99999", nullptr},
      {"nas.example.com:", nullptr},
      {"nas.example.com:+80", nullptr},
      {"https://nas.example.com", nullptr},
      {"nas.example.com/path", nullptr},
      {"admin@nas.example.com", nullptr},
      {"2001:db8::1", nullptr},
      {"", nullptr},
  };
  expectUrls(cases, customDomainBaseUrl);
}

TEST(RouteUrls, TunnelUrlIsHttpsHostAndPortOnly) {
  const TextCase cases[] = {
      {"https://abc.trycloudflare.com", "https://abc.trycloudflare.com"},
      {"https://abc.trycloudflare.com/", "https://abc.trycloudflare.com"},
      {"https://abc.example.com:8443", "https://abc.example.com:8443"},
      {"http://abc.example.com", nullptr},
      {"HTTPS://abc.example.com", nullptr},
      {"https://abc.example.com/api", nullptr},
      {"https://user@abc.example.com", nullptr},
      {"https://abc.example.com?x", nullptr},
      {"https://", nullptr},
  };
  expectUrls(cases, tunnelBaseUrl);
}

}  // namespace
}  // namespace lk

#pragma once

// Plays the browser side of a loopback sign-in for tests: a raw HTTP client for the
// callback server (so heads, lengths and partial bodies can be exactly what a test
// needs), and a driver that stands in for the URL opener, reads `port` and `state`
// from the address the client opened and posts the result as the web login page or
// the NAS's SSO page would. Qt-free; every exchange runs on a thread of its own and
// counts as an active exchange meanwhile, so virtual time stands still for it.

#include <cstdint>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/fake_http_server.h"

namespace lk::fakes {

struct RawAnswer {
  bool connected = false;  // false: the port refused the connection
  int status = 0;          // 0: no answer before the connection ended
  HeaderList headers;
  std::string body;
  // Case-insensitive; empty when absent.
  std::string header(std::string_view name) const;
};

// Sends the bytes to 127.0.0.1:port, then reads until the server closes the connection.
std::future<RawAnswer> sendRaw(uint16_t port, std::string bytes);
// A whole POST with a JSON content type and the body's length.
std::string rawPost(const std::string& path, const std::string& body, const std::string& origin = {});

// The decoded value of a query parameter of a URL ('+' stays '+').
std::optional<std::string> urlQueryValue(const std::string& url, const std::string& name);
// The path of a URL ("/" when it has none).
std::string urlPath(const std::string& url);

class BrowserDriver {
public:
  // What the URL opener does: records the address, answers whether the launch worked.
  bool open(const std::string& url);
  void setLaunchWorks(bool works);

  std::vector<std::string> opened() const;
  size_t openedCount() const;
  // Of the address opened as number `index` (the last one by default).
  std::string url(int index = -1) const;
  uint16_t port(int index = -1) const;
  std::string state(int index = -1) const;
  // The page's `purpose` ("phone-reauth" for a phone re-confirmation; empty for a sign-in).
  std::string purpose(int index = -1) const;

  // Posts the payload to that address's callback; its `state` is filled in unless set.
  std::future<RawAnswer> post(nlohmann::json payload, int index = -1, const std::string& origin = {}) const;

private:
  mutable std::mutex mutex_;
  std::vector<std::string> opened_;
  bool launchWorks_ = true;
};

}  // namespace lk::fakes

// Address texts from outside: the signalling URL (with the key and path joined
// on) through parseUrl, which decides what goes on the request line, and
// "host:port" texts (STUN servers, answer candidates) through splitHostPort.
// A URL that parses has an http(s) scheme, a host, a numeric port and a target
// that can stand in a request line as it is; a split gives back its text.
#include <algorithm>
#include <cstdlib>
#include <string>

#include "network/http_client.h"
#include "network/udp_socket.h"

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
// Bytes a request line or a Host header cannot carry as they are.
bool unsafe(char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (const auto u = lkp::parseUrl(text)) {
    if (u->scheme != "http" && u->scheme != "https") std::abort();
    if (u->host.empty() || u->host.find_first_of("/?#@") != std::string::npos) std::abort();
    if (u->port.empty() || !std::all_of(u->port.begin(), u->port.end(), isDigit)) std::abort();
    if (u->target.empty() || u->target[0] != '/' || u->target.find('#') != std::string::npos) std::abort();
    if (std::any_of(u->target.begin(), u->target.end(), unsafe) || std::any_of(u->host.begin(), u->host.end(), unsafe))
      std::abort();
  }
  std::string host, port;
  if (lkp::splitHostPort(text, host, port)) {
    if (port.empty()) std::abort();
    const bool bracketed = !text.empty() && text[0] == '[';
    if ((bracketed ? "[" + host + "]:" + port : host + ":" + port) != text) std::abort();
  }
  return 0;
}

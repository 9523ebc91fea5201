// What a local process sends the loopback endpoint: request heads read as
// Loopback::serveConnection reads them (Beast's request parser, one head after
// another while the connection stays open), each routed by routeRequest and
// its headers filtered by forwardedRequestHeaders. Checked: only the path token's
// prefix and exactly a valid link's content path are forwarded (a link only for
// GET and HEAD); no hop-by-hop header, Host or header the Connection headers name
// goes over the link; and unescapePath(escapePath(x)) == x for any x.
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <set>
#include <string>

#include "memory_stream.h"
#include "p2p/loopback.h"

namespace {

namespace http = boost::beast::http;

const std::string kPathToken = "pT0kenpT0kenpT0kenpT0k";
const std::string kLinkToken = "L1nkL1nkL1nkL1nkL1nk_-";
const std::string kContentPath = "/api/v1/files/1b4e28ba-2fa1-11d2-883f-0016d3cca427/content";

std::optional<std::string> lookupLink(const std::string& token) {
  if (token == kLinkToken) return kContentPath;
  return std::nullopt;
}

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Header names a Connection value lists: comma-separated, optional white space
// (spaces and tabs) around each.
std::set<std::string> listedNames(const std::string& value) {
  std::set<std::string> out;
  size_t start = 0;
  for (;;) {
    const size_t comma = std::min(value.find(',', start), value.size());
    std::string item = value.substr(start, comma - start);
    const auto first = item.find_first_not_of(" \t");
    const auto last = item.find_last_not_of(" \t");
    if (first != std::string::npos) out.insert(lower(item.substr(first, last - first + 1)));
    if (comma == value.size()) return out;
    start = comma + 1;
  }
}

void checkRoute(const std::string& target, bool getOrHead) {
  const auto route = lkp::routeRequest(target, getOrHead, kPathToken, lookupLink);
  const auto q = target.find('?');
  const std::string path = target.substr(0, q);
  const std::string query = q == std::string::npos ? "" : target.substr(q);
  const bool isLink = path == "/h/" + kLinkToken + kContentPath;
  const std::string prefix = "/" + kPathToken + "/";
  if (path.rfind(prefix, 0) == 0) {
    if (route.localStatus != 0 || route.forwardTarget != target.substr(prefix.size() - 1)) std::abort();
  } else if (isLink && getOrHead) {
    if (route.localStatus != 0 || route.forwardTarget != kContentPath + query) std::abort();
  } else if (isLink) {
    if (route.localStatus != 405 || !route.forwardTarget.empty()) std::abort();
  } else if (route.localStatus != 404 || !route.forwardTarget.empty()) {
    std::abort();
  }
}

void checkHeaders(const lkp::HeaderList& fields) {
  static const std::set<std::string> hopByHop = {
      "connection", "keep-alive",         "proxy-connection",    "te",  "trailer", "transfer-encoding",
      "upgrade",    "proxy-authenticate", "proxy-authorization", "host"};
  std::set<std::string> listed;
  for (const auto& [name, value] : fields)
    if (lower(name) == "connection") listed.merge(listedNames(value));
  const auto out = lkp::forwardedRequestHeaders(fields);
  auto from = fields.begin();
  for (const auto& header : out) {
    const std::string& name = header.first;
    if (name != lower(name) || hopByHop.count(name) || listed.count(name)) std::abort();
    // What goes over is the client's headers, in their order.
    from = std::find_if(from, fields.end(),
                        [&](const auto& f) { return lower(f.first) == name && f.second == header.second; });
    if (from == fields.end()) std::abort();
    ++from;
  }
}

void checkEscaping(const std::string& text) {
  const std::string escaped = lkp::escapePath(text);
  const auto back = lkp::unescapePath(escaped);
  if (!back || *back != text) std::abort();
  if (const auto decoded = lkp::unescapePath(text); decoded && lkp::unescapePath(lkp::escapePath(*decoded)) != decoded)
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  checkEscaping(bytes);
  lkp::fuzz::MemoryStream stream(bytes, lkp::fuzz::pieceFor(data[0]));
  boost::beast::flat_buffer buffer;
  for (;;) {
    http::request_parser<http::buffer_body> parser;
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    boost::system::error_code ec;
    http::read_header(stream, buffer, parser, ec);
    if (ec) break;
    auto& req = parser.get();
    const std::string target(req.target());
    checkEscaping(target);
    checkRoute(target, req.method() == http::verb::get || req.method() == http::verb::head);
    checkRoute(target, !(req.method() == http::verb::get || req.method() == http::verb::head));
    lkp::HeaderList fields;
    for (const auto& f : req) fields.emplace_back(std::string(f.name_string()), std::string(f.value()));
    checkHeaders(fields);
    // A request with a body ends the connection after its answer.
    if (!req.keep_alive() || !parser.is_done()) break;
  }
  return 0;
}

/*
 * Stands in for the browser in sign-in tests. BrowserDriver records the addresses the client
 * opens, reads port and state from their query, and posts a payload to the callback on the local
 * machine. The post goes out as raw bytes through sendRaw, which works on its own thread and
 * delivers the parsed answer through a future. The driver's mutex guards the recorded addresses
 * and the launch flag, so tests may query it while the client opens more.
 */
#include "fakes/browser_driver.h"

#include <boost/asio.hpp>

#include <cctype>
#include <stdexcept>
#include <thread>

#include "fakes/fake_activity.h"
#include "fakes/form_encoding.h"

namespace lk::fakes {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

// The casts matter because std::tolower is undefined for negative char values.
bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

std::string trim(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\r' || s.back() == '\t')) s.pop_back();
  size_t start = 0;
  while (start < s.size() && (s[start] == ' ' || s[start] == '\t')) ++start;
  return s.substr(start);
}

// Without a blank line after the head, the answer counts as connected with status 0 and no
// headers.
RawAnswer parseAnswer(const std::string& raw) {
  RawAnswer answer;
  answer.connected = true;
  const size_t end = raw.find("\r\n\r\n");
  if (end == std::string::npos) return answer;
  const std::string head = raw.substr(0, end);
  size_t lineEnd = head.find("\r\n");
  const std::string statusLine = head.substr(0, lineEnd);
  const size_t space = statusLine.find(' ');
  // In "HTTP/1.1 200 OK" the number starts after the first space, and atoi stops at the next one,
  // giving 200.
  if (space != std::string::npos) answer.status = std::atoi(statusLine.c_str() + space + 1);
  // lineEnd stays on the line break before the header being read, hence the + 2. A head with only
  // a status line never enters the loop.
  while (lineEnd != std::string::npos) {
    const size_t next = head.find("\r\n", lineEnd + 2);
    const std::string line =
        head.substr(lineEnd + 2, next == std::string::npos ? std::string::npos : next - lineEnd - 2);
    // Splitting at the first colon keeps later ones in the value, as in "Host: a:80".
    const size_t colon = line.find(':');
    if (colon != std::string::npos)
      answer.headers.emplace_back(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
    lineEnd = next;
  }
  // The body is everything after the blank line as it arrived; Content-Length and chunked encoding
  // are not interpreted.
  answer.body = raw.substr(end + 4);
  return answer;
}

}  // namespace

std::string RawAnswer::header(std::string_view name) const {
  for (const auto& [n, v] : headers)
    if (equalsIgnoreCase(n, name)) return v;
  return {};
}

std::future<RawAnswer> sendRaw(uint16_t port, std::string bytes) {
  std::promise<RawAnswer> promise;
  std::future<RawAnswer> future = promise.get_future();
  // Created before the thread starts and held by its closure, so the exchange is already counted
  // when sendRaw returns and stays so until the answer is set.
  auto active = std::make_shared<ActiveExchange>();
  std::thread([port, bytes = std::move(bytes), promise = std::move(promise), active]() mutable {
    RawAnswer answer;
    try {
      asio::io_context io;
      tcp::socket socket(io);
      boost::system::error_code ec;
      socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
      if (ec) {
        promise.set_value(answer);
        return;
      }
      asio::write(socket, asio::buffer(bytes), ec);
      // A server may answer and close before it read everything we sent.
      std::string raw;
      char buffer[4096];
      // Reading stops at the first error, and the normal end of the stream is one. A server that
      // keeps the connection open would hold the future back, which is why rawPost asks for
      // Connection: close.
      for (;;) {
        const size_t n = socket.read_some(asio::buffer(buffer), ec);
        raw.append(buffer, n);
        if (ec) break;
      }
      answer = parseAnswer(raw);
    } catch (const std::exception&) {
      // what arrived so far is the answer
    }
    promise.set_value(std::move(answer));
  }).detach();
  return future;
}

std::string rawPost(const std::string& path, const std::string& body, const std::string& origin) {
  std::string out =
      "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nContent-Type: application/json\r\n";
  if (!origin.empty()) out += "Origin: " + origin + "\r\n";
  out += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  return out;
}

// An absent parameter gives nullopt, while one without '=' gives an empty string. For
// "?port=80&state=a%20b#top" the fragment is cut first, and "state" then yields "a b".
std::optional<std::string> urlQueryValue(const std::string& url, const std::string& name) {
  const size_t q = url.find('?');
  if (q == std::string::npos) return std::nullopt;
  std::string query = url.substr(q + 1);
  const size_t hash = query.find('#');
  if (hash != std::string::npos) query.resize(hash);
  size_t start = 0;
  while (start <= query.size()) {
    size_t end = query.find('&', start);
    if (end == std::string::npos) end = query.size();
    const std::string pair = query.substr(start, end - start);
    const size_t eq = pair.find('=');
    if (percentDecode(pair.substr(0, eq), false) == name)
      return eq == std::string::npos ? std::string() : percentDecode(pair.substr(eq + 1), false);
    start = end + 1;
  }
  return std::nullopt;
}

std::string urlPath(const std::string& url) {
  const size_t scheme = url.find("://");
  const size_t hostStart = scheme == std::string::npos ? 0 : scheme + 3;
  // Whichever delimiter comes first decides: "host/a/b?x=1" gives "/a/b", but "host?x=/a" gives
  // "/", because that slash belongs to the query.
  const size_t pathStart = url.find_first_of("/?#", hostStart);
  if (pathStart == std::string::npos || url[pathStart] != '/') return "/";
  const size_t pathEnd = url.find_first_of("?#", pathStart);
  return url.substr(pathStart, pathEnd == std::string::npos ? std::string::npos : pathEnd - pathStart);
}

// The address is recorded even when the launch is set to fail, so a test can still see the
// attempt.
bool BrowserDriver::open(const std::string& url) {
  std::lock_guard lock(mutex_);
  opened_.push_back(url);
  return launchWorks_;
}

void BrowserDriver::setLaunchWorks(bool works) {
  std::lock_guard lock(mutex_);
  launchWorks_ = works;
}

std::vector<std::string> BrowserDriver::opened() const {
  std::lock_guard lock(mutex_);
  return opened_;
}

size_t BrowserDriver::openedCount() const {
  std::lock_guard lock(mutex_);
  return opened_.size();
}

std::string BrowserDriver::url(int index) const {
  std::lock_guard lock(mutex_);
  if (opened_.empty()) throw std::logic_error("BrowserDriver: nothing was opened");
  // Any negative index means the last address; one past the end makes at() throw.
  const size_t i = index < 0 ? opened_.size() - 1 : static_cast<size_t>(index);
  return opened_.at(i);
}

uint16_t BrowserDriver::port(int index) const {
  return static_cast<uint16_t>(std::stoi(urlQueryValue(url(index), "port").value_or("0")));
}

std::string BrowserDriver::state(int index) const { return urlQueryValue(url(index), "state").value_or(""); }

std::string BrowserDriver::purpose(int index) const { return urlQueryValue(url(index), "purpose").value_or(""); }

std::future<RawAnswer> BrowserDriver::post(nlohmann::json payload, int index, const std::string& origin) const {
  // Only an object without a state is completed, so a test can send a wrong state or a payload
  // that is no object.
  if (payload.is_object() && !payload.contains("state")) payload["state"] = state(index);
  return sendRaw(port(index), rawPost("/callback", payload.dump(), origin));
}

}  // namespace lk::fakes

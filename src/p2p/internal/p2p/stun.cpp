/*
 * Finds the addresses under which a UDP socket may be reached: private LAN addresses from an
 * interface listing, and the public address that STUN servers report. gatherCandidates puts the
 * LAN entries first and then calls queryFirstStun, which sends a request to each resolved server
 * while one reader thread matches responses by transaction id. probeNat runs the same query from
 * one socket against two servers and compares the answers. A query reads from the caller's socket
 * and changes its read deadline, so nothing else may read from that socket meanwhile.
 */
#include "p2p/stun.h"

#include <arpa/inet.h>

#include <algorithm>

#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "network/random.h"

namespace lkp {

namespace {
// Reads byte by byte, so neither alignment nor host byte order matters; the caller must have
// checked that the bytes are there.
uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
uint32_t be32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}
constexpr auto kQueryWindow = std::chrono::seconds(2);
constexpr size_t kReadBuffer = 1500;
}  // namespace

std::optional<std::pair<Bytes, TxId>> buildBindingRequest() {
  TxId tx;
  if (!secureRandom(tx.data(), tx.size())) return std::nullopt;
  // Message type 0x0001, length 0 because no attributes follow, and the magic cookie. The 12 id
  // bytes complete the 20-byte header.
  Bytes req = {0x00, 0x01, 0x00, 0x00, 0x21, 0x12, 0xA4, 0x42};
  req.insert(req.end(), tx.begin(), tx.end());
  return std::make_pair(std::move(req), tx);
}

std::optional<std::string> decodeXorMapped(const uint8_t* v, size_t n, const TxId& txid) {
  if (n < 4) return std::nullopt;
  const uint8_t family = v[1];
  // The port is XORed with the upper half of the magic cookie: 0x3180 on the wire gives 0x1092,
  // port 4242.
  const uint16_t port = be16(v + 2) ^ 0x2112;
  uint8_t cookie[4] = {0x21, 0x12, 0xA4, 0x42};
  char buf[INET6_ADDRSTRLEN] = {0};
  // The length must fit the family exactly: 4 leading bytes plus 4 address bytes here, plus 16 for
  // IPv6 below.
  if (family == 1 && n == 8) {
    uint8_t ip[4];
    for (int i = 0; i < 4; ++i) ip[i] = v[4 + i] ^ cookie[i];
    inet_ntop(AF_INET, ip, buf, sizeof buf);
    return std::string(buf) + ":" + std::to_string(port);
  }
  if (family == 2 && n == 20) {
    // An IPv6 address is XORed with the cookie followed by the transaction id, so it decodes
    // correctly only with the id of its own response.
    uint8_t key[16];
    std::memcpy(key, cookie, 4);
    std::memcpy(key + 4, txid.data(), 12);
    uint8_t ip[16];
    for (int i = 0; i < 16; ++i) ip[i] = v[4 + i] ^ key[i];
    inet_ntop(AF_INET6, ip, buf, sizeof buf);
    return "[" + std::string(buf) + "]:" + std::to_string(port);
  }
  return std::nullopt;
}

std::optional<BindingSuccess> parseBindingSuccess(const uint8_t* d, size_t n) {
  // The length field must equal what follows the header, so truncated datagrams and ones with
  // trailing bytes are both refused.
  if (n < 20 || d[0] != 0x01 || d[1] != 0x01 || be32(d + 4) != kStunMagicCookie || be16(d + 2) != n - 20)
    return std::nullopt;
  BindingSuccess out;
  std::memcpy(out.txid.data(), d + 8, 12);
  size_t pos = 20;
  // pos never passes n, so this unsigned subtraction cannot wrap.
  while (n - pos >= 4) {
    const uint16_t type = be16(d + pos);
    const size_t len = be16(d + pos + 2);
    // An attribute that claims more bytes than remain ends the walk; the result then has an id but
    // no address.
    if (n - pos < len + 4) break;
    // The first XOR-MAPPED-ADDRESS decides, even if it fails to decode.
    if (type == 0x0020) {
      out.addr = decodeXorMapped(d + pos + 4, len, out.txid);
      return out;
    }
    // Values are padded to a multiple of 4, so a length of 5 advances by 4 + 8 = 12. The min below
    // allows for a last attribute that lacks its padding.
    const size_t step = 4 + ((len + 3) & ~size_t{3});
    pos = std::min(n, pos + step);
  }
  return out;
}

std::vector<std::string> enumerateLanWithFn(const AddrLister& lister) {
  std::vector<std::string> out;
  // An empty lister and a failed listing both give an empty result, not an error.
  auto list = lister ? lister() : std::nullopt;
  if (!list) return out;
  for (const auto& a : *list) {
    uint8_t v4[4];
    if (a.kind == ListedAddr::Kind::IPv4) {
      std::memcpy(v4, a.bytes.data(), 4);
    } else if (a.kind == ListedAddr::Kind::IPv6) {
      static const uint8_t mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
      if (std::memcmp(a.bytes.data(), mapped, 12) != 0) continue;  // other IPv6, ::1 included
      std::memcpy(v4, a.bytes.data() + 12, 4);
    } else {
      continue;
    }
    if (v4[0] == 127) continue;
    const bool priv = v4[0] == 10 || (v4[0] == 172 && v4[1] >= 16 && v4[1] <= 31) || (v4[0] == 192 && v4[1] == 168);
    if (!priv) continue;
    out.push_back(std::to_string(v4[0]) + "." + std::to_string(v4[1]) + "." + std::to_string(v4[2]) + "." +
                  std::to_string(v4[3]));
  }
  return out;
}

std::vector<std::string> enumerateLan() { return enumerateLanWithFn(systemInterfaceAddrs); }

std::optional<std::string> queryFirstStun(const Limit& limit, UdpSocket& sock,
                                          const std::vector<std::string>& servers) {
  std::vector<SockAddr> targets;
  for (const auto& s : servers)
    if (auto a = resolveUdp(s, AF_INET)) targets.push_back(*a);
  if (targets.empty()) return std::nullopt;
  const SteadyTime deadline = std::min(SteadyClock::now() + kQueryWindow, limit.deadline());

  // One per request, shared by the table and its sender so that it outlives the table entry. Its
  // fields are touched only under mutex once it is registered.
  struct Box {
    bool done = false;
    std::string addr;
  };
  std::mutex mutex;
  std::condition_variable cv;
  std::map<TxId, std::shared_ptr<Box>> table;
  std::optional<std::string> result;
  bool readerDone = false;

  // Set before the reader starts, so that its blocking receive is bound to end.
  sock.setReadDeadline(deadline);
  std::thread reader([&] {
    uint8_t buf[kReadBuffer];
    for (;;) {
      size_t n = 0;
      SockAddr from;
      if (sock.recvFrom(buf, sizeof buf, n, from) != UdpSocket::ReadStatus::Ok) break;
      // The sender is not compared with the server: the transaction id decides.
      auto parsed = parseBindingSuccess(buf, n);
      if (!parsed || !parsed->addr) continue;
      std::lock_guard lock(mutex);
      auto it = table.find(parsed->txid);
      if (it == table.end()) continue;
      it->second->done = true;
      it->second->addr = *parsed->addr;
      // Removing the entry makes a repeated response find nothing.
      table.erase(it);
      cv.notify_all();
    }
    std::lock_guard lock(mutex);
    // Releases the senders still waiting, with an empty address that they do not take as a result.
    for (auto& [_, box] : table) box->done = true;
    table.clear();
    readerDone = true;
    cv.notify_all();
  });

  std::vector<std::thread> senders;
  for (const auto& target : targets) {
    senders.emplace_back([&, target] {
      auto req = buildBindingRequest();
      if (!req) return;  // no random source: this server is skipped
      auto box = std::make_shared<Box>();
      {
        std::lock_guard lock(mutex);
        // Once the reader has gone, nobody would complete a new box and its sender would wait
        // forever.
        if (readerDone) return;
        // Registered before sending, because the response could otherwise arrive before its id is
        // known and be dropped.
        table[req->second] = box;
      }
      if (!sock.sendTo(req->first.data(), req->first.size(), target)) {
        std::lock_guard lock(mutex);
        table.erase(req->second);
        return;
      }
      std::unique_lock lock(mutex);
      cv.wait(lock, [&] { return box->done; });
      // Only the first address is kept; the notification wakes the main wait below.
      if (!box->addr.empty() && !result) {
        result = box->addr;
        cv.notify_all();
      }
    });
  }

  {
    std::unique_lock lock(mutex);
    cv.wait_until(lock, deadline, [&] { return result.has_value(); });
  }
  // Ends the reader's receive early once a result is in. The reader is joined before the senders
  // because its exit is what releases those still waiting.
  sock.setReadDeadlineNow();
  reader.join();
  for (auto& t : senders) t.join();
  // Without this, the caller's next read on the socket would fail at once.
  sock.clearReadDeadline();
  std::lock_guard lock(mutex);
  return result;
}

Gathered gatherCandidates(const Limit& limit, UdpSocket& sock, const std::vector<std::string>& servers,
                          const AddrLister& lister) {
  Gathered out;
  const std::string port = std::to_string(sock.localPort());
  for (const auto& ip : enumerateLanWithFn(lister)) out.candidates.push_back({ip + ":" + port, "lan"});
  // With no servers given, missing a public address is not an error.
  if (servers.empty()) return out;
  if (!limit.expired()) {
    if (auto addr = queryFirstStun(limit, sock, servers)) {
      out.candidates.push_back({*addr, "stun"});
      return out;
    }
  }
  // The LAN candidates stay in the result beside the error. The count is the length of the given
  // list, including names that did not resolve.
  out.error =
      Error(errNoReflexive().text + ": " + std::to_string(servers.size()) + " server(s) queried", ErrKind::NoReflexive);
  return out;
}

std::string classifyNat(const std::string& first, const std::string& second) {
  return first == second ? "endpoint_independent" : "symmetric";
}

std::string probeNat(const Limit& limit, const std::vector<std::string>& servers) {
  // One server per distinct IPv4 address: two names of one host cannot tell
  // mappings apart.
  std::vector<std::string> distinct;
  std::vector<uint32_t> seen;
  for (const auto& s : servers) {
    auto a = resolveUdp(s, AF_INET);
    if (!a) continue;
    const uint32_t ip = reinterpret_cast<const sockaddr_in*>(&a->storage)->sin_addr.s_addr;
    if (std::find(seen.begin(), seen.end(), ip) != seen.end()) continue;
    seen.push_back(ip);
    distinct.push_back(s);
  }
  if (distinct.size() < 2) return "unknown";
  // Both queries must leave from one socket: a different mapping then points to the destination,
  // not to a different local port.
  auto sock = UdpSocket::bind("0.0.0.0:0");
  if (!sock) return "unknown";
  auto first = queryFirstStun(limit, **sock, {distinct[0]});
  auto second = first ? queryFirstStun(limit, **sock, {distinct[1]}) : std::nullopt;
  (*sock)->close();
  if (!first || !second) return "unknown";
  return classifyNat(*first, *second);
}

}  // namespace lkp

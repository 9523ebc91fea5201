// A datagram on the STUN socket: parseBindingSuccess on it as received, and
// decodeXorMapped on it as an attribute value (after a 12-byte transaction id).
// An address read out must be the one the message carries: encoded again, its
// bytes are found in the message.
#include <arpa/inet.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "p2p/stun.h"

namespace {

using lkp::Bytes;
using lkp::TxId;

// The XOR-MAPPED-ADDRESS value of an address text (past its reserved first byte);
// aborts when the text is not "a.b.c.d:port" or "[v6]:port".
Bytes encodeXorMapped(const std::string& addr, const TxId& txid) {
  const auto colon = addr.rfind(':');
  if (colon == std::string::npos) std::abort();
  const std::string portText = addr.substr(colon + 1);
  const bool v6 = !addr.empty() && addr.front() == '[';
  if (v6 && (colon < 2 || addr[colon - 1] != ']')) std::abort();
  const std::string host = v6 ? addr.substr(1, colon - 2) : addr.substr(0, colon);
  if (portText.empty() || portText.size() > 5 ||
      !std::all_of(portText.begin(), portText.end(), [](char c) { return c >= '0' && c <= '9'; }))
    std::abort();
  const unsigned long port = std::stoul(portText);
  if (port > 0xffff || std::to_string(port) != portText) std::abort();
  uint8_t ip[16];
  if (inet_pton(v6 ? AF_INET6 : AF_INET, host.c_str(), ip) != 1) std::abort();
  const uint8_t key[16] = {0x21,    0x12,    0xA4,    0x42,    txid[0], txid[1], txid[2],  txid[3],
                           txid[4], txid[5], txid[6], txid[7], txid[8], txid[9], txid[10], txid[11]};
  Bytes out = {static_cast<uint8_t>(v6 ? 2 : 1), static_cast<uint8_t>((port >> 8) ^ 0x21),
               static_cast<uint8_t>((port & 0xff) ^ 0x12)};
  for (int i = 0; i < (v6 ? 16 : 4); ++i) out.push_back(ip[i] ^ key[i]);
  return out;
}

bool contains(const uint8_t* data, size_t size, const Bytes& needle) {
  return std::search(data, data + size, needle.begin(), needle.end()) != data + size;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (auto r = lkp::parseBindingSuccess(data, size)) {
    if (size < 20 || data[0] != 0x01 || data[1] != 0x01) std::abort();
    if (!std::equal(r->txid.begin(), r->txid.end(), data + 8)) std::abort();
    if (r->addr && !contains(data + 20, size - 20, encodeXorMapped(*r->addr, r->txid))) std::abort();
  }
  if (size >= 12) {
    TxId txid;
    std::memcpy(txid.data(), data, 12);
    if (auto addr = lkp::decodeXorMapped(data + 12, size - 12, txid)) {
      const Bytes value = encodeXorMapped(*addr, txid);
      if (value.size() + 1 != size - 12 || !std::equal(value.begin(), value.end(), data + 13)) std::abort();
    }
  }
  return 0;
}

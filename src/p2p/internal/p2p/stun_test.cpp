/*
 * Checks STUN request building and answer parsing, the filter that picks LAN addresses and the NAT
 * verdict, all on bytes and lists held in memory. The parse tests assemble each answer with
 * response() and hand the raw bytes to parseBindingSuccess, which gives either nothing or a
 * transaction id with an optional address. The tests share only constants and that helper, so they
 * can run in any order.
 */
#include "p2p/stun.h"

#include <gtest/gtest.h>

namespace lkp {
namespace {

// The 20-byte header is type, length, cookie and the 12-byte transaction id. The length counts the
// attributes alone, so the kXorV4 message carries 12 in that field and is 32 bytes long. Type and
// cookie are parameters so that a test can break one of them and leave the rest valid.
Bytes response(const TxId& tx, const Bytes& attrs, uint16_t type = 0x0101, uint32_t cookie = kStunMagicCookie) {
  Bytes m = {static_cast<uint8_t>(type >> 8),         static_cast<uint8_t>(type),
             static_cast<uint8_t>(attrs.size() >> 8), static_cast<uint8_t>(attrs.size()),
             static_cast<uint8_t>(cookie >> 24),      static_cast<uint8_t>(cookie >> 16),
             static_cast<uint8_t>(cookie >> 8),       static_cast<uint8_t>(cookie)};
  m.reserve(20 + attrs.size());
  for (uint8_t b : tx) m.push_back(b);
  for (uint8_t b : attrs) m.push_back(b);
  return m;
}

// XOR-MAPPED-ADDRESS for 192.0.2.1:32853 (RFC 5769 style: port ^ 0x2112, ip ^ cookie).
const Bytes kXorV4 = {0x00, 0x20, 0x00, 0x08, 0x00, 0x01, 0xA1, 0x47, 0xE1, 0x12, 0xA6, 0x43};

TEST(StunRequest, TwentyBytesWithCookieAndFreshTxid) {
  auto a = buildBindingRequest();
  auto b = buildBindingRequest();
  ASSERT_TRUE(a && b);
  ASSERT_EQ(a->first.size(), 20u);
  EXPECT_EQ(Bytes(a->first.begin(), a->first.begin() + 8), (Bytes{0, 1, 0, 0, 0x21, 0x12, 0xA4, 0x42}));
  EXPECT_TRUE(std::equal(a->second.begin(), a->second.end(), a->first.begin() + 8));
  EXPECT_NE(a->second, b->second);
}

TEST(StunParse, XorMappedIPv4AndIPv6) {
  const TxId tx = {0xb7, 0xe7, 0xa7, 0x01, 0xbc, 0x34, 0xd6, 0x86, 0xfa, 0x87, 0xdf, 0xae};
  // The message is a temporary that lives only to the end of this statement, so the parsed result
  // is checked on its own afterwards.
  auto v4 = parseBindingSuccess(response(tx, kXorV4).data(), 32);
  ASSERT_TRUE(v4 && v4->addr);
  // The port comes from 0xA147 ^ 0x2112 = 0x8055 = 32853, and the first address byte from 0xE1 ^
  // 0x21 = 192.
  EXPECT_EQ(*v4->addr, "192.0.2.1:32853");
  EXPECT_EQ(v4->txid, tx);
  // RFC 5769 2.3: 2001:db8:1234:5678:11:2233:4455:6677 port 32853.
  const Bytes v6attr = {0x00, 0x20, 0x00, 0x14, 0x00, 0x02, 0xa1, 0x47, 0x01, 0x13, 0xa9, 0xfa,
                        0xa5, 0xd3, 0xf1, 0x79, 0xbc, 0x25, 0xf4, 0xb5, 0xbe, 0xd2, 0xb9, 0xd9};
  // Beyond the first four address bytes, IPv6 is XORed with the transaction id (0xa5 ^ 0xb7 =
  // 0x12), so this case fails if the id is changed.
  auto v6 = parseBindingSuccess(response(tx, v6attr).data(), 44);
  ASSERT_TRUE(v6 && v6->addr);
  EXPECT_EQ(*v6->addr, "[2001:db8:1234:5678:11:2233:4455:6677]:32853");
}

TEST(StunParse, SkipsOtherAttributesWithPadding) {
  const TxId tx{};
  // The length says 5 but the value takes 8 bytes, so the next attribute starts at offset 12, not
  // 9.
  Bytes attrs = {0x80, 0x22, 0x00, 0x05, 'a', 'b', 'c', 'd', 'e', 0, 0, 0};  // SOFTWARE, padded
  attrs.insert(attrs.end(), kXorV4.begin(), kXorV4.end());
  auto r = parseBindingSuccess(response(tx, attrs).data(), 20 + attrs.size());
  ASSERT_TRUE(r && r->addr);
  EXPECT_EQ(*r->addr, "192.0.2.1:32853");
}

TEST(StunParse, RejectsOrYieldsNoAddress) {
  const TxId tx{};
  const Bytes mapped = {0x00, 0x01, 0x00, 0x08, 0x00, 0x01, 0x80, 0x55, 0xC0, 0x00, 0x02, 0x01};
  struct Case {
    const char* name;
    Bytes msg;
    bool parses;
  };
  Bytes badLen = response(tx, kXorV4);
  badLen[3] = 4;
  // The attribute announces 8 bytes and only 2 follow, while the header length of 6 is correct.
  // The message therefore parses but gives no address.
  Bytes truncatedAttr = response(tx, {0x00, 0x20, 0x00, 0x08, 0x00, 0x01});
  Bytes v4Wrong = response(tx, {0x00, 0x20, 0x00, 0x0c, 0x00, 0x01, 0xA1, 0x47, 0xE1, 0x12, 0xA6, 0x43, 0, 0, 0, 0});
  const Case cases[] = {
      {"mapped-address only", response(tx, mapped), true},
      {"request type", response(tx, kXorV4, 0x0001), false},
      {"error response", response(tx, kXorV4, 0x0111), false},
      {"no cookie", response(tx, kXorV4, 0x0101, 0x12345678), false},
      {"length field mismatch", badLen, false},
      {"short", Bytes(19, 0), false},
      {"truncated attribute", truncatedAttr, true},
      {"ipv4 with 12-byte value", v4Wrong, true},
  };
  for (const auto& c : cases) {
    auto r = parseBindingSuccess(c.msg.data(), c.msg.size());
    EXPECT_EQ(r.has_value(), c.parses) << c.name;
    if (r) {
      EXPECT_FALSE(r->addr.has_value()) << c.name;
    }
  }
}

TEST(EnumerateLan, PrivateRangesOnly) {
  auto v6 = [](std::initializer_list<uint8_t> b) {
    ListedAddr a;
    a.kind = ListedAddr::Kind::IPv6;
    std::copy(b.begin(), b.end(), a.bytes.begin());
    return a;
  };
  std::vector<ListedAddr> list = {
      ListedAddr::v4(172, 15, 0, 1),
      ListedAddr::v4(172, 16, 0, 1),
      ListedAddr::v4(172, 31, 255, 1),
      ListedAddr::v4(172, 32, 0, 1),
      ListedAddr::v4(127, 0, 0, 1),
      ListedAddr::v4(10, 0, 0, 5),
      ListedAddr::v4(192, 168, 1, 2),
      ListedAddr::v4(192, 169, 1, 2),
      ListedAddr::v4(8, 8, 8, 8),
      ListedAddr{},
      v6({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 10, 1, 2, 3}),
      v6({0xfd, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}),
      v6({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}),
      ListedAddr::v4(10, 0, 0, 5),
  };
  auto got = enumerateLanWithFn([&] { return std::optional(list); });
  EXPECT_EQ(
      got, (std::vector<std::string>{"172.16.0.1", "172.31.255.1", "10.0.0.5", "192.168.1.2", "10.1.2.3", "10.0.0.5"}));
  EXPECT_TRUE(enumerateLanWithFn([] { return std::optional<std::vector<ListedAddr>>(); }).empty());
}

TEST(ClassifyNat, ComparesMappedAddressTexts) {
  EXPECT_EQ(classifyNat("1.2.3.4:5", "1.2.3.4:5"), "endpoint_independent");
  EXPECT_EQ(classifyNat("1.2.3.4:5", "1.2.3.4:6"), "symmetric");
}

}  // namespace
}  // namespace lkp

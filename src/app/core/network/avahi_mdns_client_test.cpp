/*
 * Checks the record parser with hand-built wire data, good and malformed, and the failure of a
 * lookup without start(). No Avahi daemon is needed, since parseRdata is static and the lookup
 * fails before it uses a browser.
 */
#include "core/network/avahi_mdns_client.h"

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace lk {
namespace {

// Builds an uncompressed DNS name: each label follows its length byte and a zero byte ends the
// name, so "nas-host" and "local" become 8, nas-host, 5, local, 0.
QByteArray wireName(std::initializer_list<QByteArray> labels) {
  QByteArray out;
  for (const QByteArray& l : labels) out += char(l.size()) + l;
  return out + char(0);
}

TEST(AvahiMdnsClient, ParsesRecordData) {
  MdnsAnswer a;
  ASSERT_TRUE(
      AvahiMdnsClient::parseRdata(MdnsRecordType::PTR, wireName({"Office.NAS", "_larkspen", "_tcp", "local"}), a));
  EXPECT_EQ(a.target, QStringLiteral("Office\\.NAS._larkspen._tcp.local"));  // a dot inside a label stays escaped

  MdnsAnswer srv;
  // The explicit size is needed because the data contains zero bytes, at which a plain C string
  // would end. The last two bytes are the port, 0x1b * 256 + 0xa2 = 7074.
  const QByteArray srvData = QByteArray("\x00\x01\x00\x02\x1b\xa2", 6) + wireName({"nas-host", "local"});
  ASSERT_TRUE(AvahiMdnsClient::parseRdata(MdnsRecordType::SRV, srvData, srv));
  EXPECT_EQ(srv.port, 7074);
  EXPECT_EQ(srv.target, QStringLiteral("nas-host.local"));

  MdnsAnswer txt;
  // Two strings of 12 and 11 bytes, each with a length byte, make 25 bytes. The literal is split
  // after the first length because the "d" that follows would otherwise be read as part of the hex
  // escape.
  ASSERT_TRUE(AvahiMdnsClient::parseRdata(MdnsRecordType::TXT,
                                          QByteArray("\x0c"
                                                     "device_id=ab"
                                                     "\x0b"
                                                     "name=Office",
                                                     25),
                                          txt));
  EXPECT_EQ(txt.text, QStringLiteral("device_id=ab\nname=Office"));

  MdnsAnswer addr;
  // The bytes c0, a8, 01 and 0a are 192, 168, 1 and 10.
  ASSERT_TRUE(AvahiMdnsClient::parseRdata(MdnsRecordType::A, QByteArray("\xc0\xa8\x01\x0a", 4), addr));
  EXPECT_EQ(addr.address, QStringLiteral("192.168.1.10"));
}

TEST(AvahiMdnsClient, RejectsMalformedRecordData) {
  MdnsAnswer out;
  // An IPv4 address must have exactly four bytes.
  EXPECT_FALSE(AvahiMdnsClient::parseRdata(MdnsRecordType::A, QByteArray("\x01\x02\x03", 3), out));
  // Two bytes fall short of the seven that the shortest SRV record takes.
  EXPECT_FALSE(AvahiMdnsClient::parseRdata(MdnsRecordType::SRV, QByteArray("\x00\x01", 2), out));
  EXPECT_FALSE(AvahiMdnsClient::parseRdata(MdnsRecordType::PTR,
                                           QByteArray("\x05"
                                                      "ab",
                                                      3),
                                           out));  // label past the end
  // The label itself is complete, but the position then equals the size of 4 where a further
  // length byte is required.
  EXPECT_FALSE(AvahiMdnsClient::parseRdata(MdnsRecordType::PTR,
                                           QByteArray("\x03"
                                                      "abc",
                                                      4),
                                           out));  // no terminator
  // The length byte claims 9 bytes and only 5 follow.
  EXPECT_FALSE(AvahiMdnsClient::parseRdata(MdnsRecordType::TXT,
                                           QByteArray("\x09"
                                                      "short",
                                                      6),
                                           out));
}

TEST(AvahiMdnsClient, LookupWithoutStartFails) {
  test::VirtualTimerSource timers;
  AvahiMdnsClient client(timers);
  // The exception is thrown inside the coroutine, so it appears when the task is run to its end.
  EXPECT_THROW(test::runTaskVirtual(client.lookup(QStringLiteral("_larkspen._tcp.local"), MdnsRecordType::PTR), timers),
               std::exception);
}

}  // namespace
}  // namespace lk

// The claim QR payload: the writer's exact text and when it writes none; the reader
// and the claim-code rule over one table of scanned texts.

#include <gtest/gtest.h>

#include "features/discovery/claim/claim_qr.h"

namespace lk {
namespace {

LocalClaimInfo unclaimed() {
  LocalClaimInfo info;
  info.status = QStringLiteral("unclaimed");
  info.name = QStringLiteral("Study NAS");
  info.deviceId = QStringLiteral("d1");
  info.lanIp = QStringLiteral("192.168.1.5");
  info.port = 7071;
  info.claimCode = QStringLiteral("123456");
  return info;
}

TEST(ClaimQrPayload, WritesTheFourKeysInOrderWithAnIntegerPort) {
  const std::optional<QByteArray> text = claimQrPayload(unclaimed());
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, QByteArray(R"({"device_id":"d1","ip":"192.168.1.5","port":7071,"claim_code":"123456"})"));

  // An empty device id goes as it is; text that needs escaping is escaped.
  LocalClaimInfo odd = unclaimed();
  odd.deviceId.clear();
  odd.claimCode = QStringLiteral("1\"2\n");
  EXPECT_EQ(claimQrPayload(odd),
            QByteArray(R"({"device_id":"","ip":"192.168.1.5","port":7071,"claim_code":"1\"2\n"})"));
  // What it writes reads back to the same details.
  const std::optional<QrClaimPayload> back = parseQrClaimPayload(QString::fromUtf8(*claimQrPayload(odd)));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->claimCode, QStringLiteral("1\"2\n"));
  EXPECT_EQ(back->port, 7071);
}

TEST(ClaimQrPayload, NoneWithoutAddressPortOrCode) {
  struct Case {
    const char* name;
    void (*change)(LocalClaimInfo&);
  };
  const Case cases[] = {
      {"no port", [](LocalClaimInfo& i) { i.port.reset(); }},
      {"no address", [](LocalClaimInfo& i) { i.lanIp.reset(); }},
      {"empty address", [](LocalClaimInfo& i) { i.lanIp = QString(); }},
      {"no code", [](LocalClaimInfo& i) { i.claimCode.reset(); }},
      {"empty code", [](LocalClaimInfo& i) { i.claimCode = QString(); }},
  };
  for (const Case& c : cases) {
    LocalClaimInfo info = unclaimed();
    c.change(info);
    EXPECT_FALSE(claimQrPayload(info)) << c.name;
  }
}

// Each scanned text: what the reader gives, and the claim code the screen takes.
TEST(ClaimQrReading, PayloadsAndClaimCodesOfScannedTexts) {
  struct Case {
    const char* text;
    std::optional<QrClaimPayload> payload;
    std::optional<QString> code;
  };
  const auto payload = [](const char* code, std::optional<QString> id, std::optional<QString> ip,
                          std::optional<int> port) {
    return std::optional<QrClaimPayload>(QrClaimPayload{QString::fromUtf8(code), std::move(id), std::move(ip), port});
  };
  const QString d1 = QStringLiteral("d1");
  const QString ip = QStringLiteral("192.168.1.5");
  const Case cases[] = {
      // Six digits alone, with white space around them.
      {"123456", std::nullopt, QStringLiteral("123456")},
      {"  654321\n", std::nullopt, QStringLiteral("654321")},
      {"\t000123\r\n", std::nullopt, QStringLiteral("000123")},
      // Five or seven digits: no JSON object, no query: none.
      {"12345", std::nullopt, std::nullopt},
      {"1234567", std::nullopt, std::nullopt},
      // Non-ASCII digits are not the six digits.
      {"\xd9\xa1\xd9\xa2\xd9\xa3\xd9\xa4\xd9\xa5\xd9\xa6", std::nullopt, std::nullopt},
      // The payload as written, and with the port in other forms.
      {R"({"device_id":"d1","ip":"192.168.1.5","port":7071,"claim_code":"123456"})", payload("123456", d1, ip, 7071),
       QStringLiteral("123456")},
      {R"( {"device_id":"d1","ip":"192.168.1.5","port":"7071","claim_code":"123456"} )",
       payload("123456", d1, ip, 7071), QStringLiteral("123456")},
      {R"({"port":7071.9,"claim_code":"1"})", payload("1", std::nullopt, std::nullopt, 7071), QStringLiteral("1")},
      {R"({"port":"seven","claim_code":"1"})", payload("1", std::nullopt, std::nullopt, std::nullopt),
       QStringLiteral("1")},
      {R"({"port":true,"claim_code":"1"})", payload("1", std::nullopt, std::nullopt, std::nullopt),
       QStringLiteral("1")},
      {R"({"port":null,"device_id":null,"ip":null,"claim_code":"1"})",
       payload("1", std::nullopt, std::nullopt, std::nullopt), QStringLiteral("1")},
      // A numeric code is its decimal text; other values their text form.
      {R"({"claim_code":123456})", payload("123456", std::nullopt, std::nullopt, std::nullopt),
       QStringLiteral("123456")},
      {R"({"claim_code":42,"device_id":7,"ip":false})",
       payload("42", QStringLiteral("7"), QStringLiteral("false"), std::nullopt), QStringLiteral("42")},
      // An empty code is still the payload's code.
      {R"({"claim_code":""})", payload("", std::nullopt, std::nullopt, std::nullopt), QString()},
      // No code, a null code, not an object, not JSON.
      {R"({"device_id":"d1","ip":"192.168.1.5","port":7071})", std::nullopt, std::nullopt},
      {R"({"claim_code":null})", std::nullopt, std::nullopt},
      {R"(["123456"])", std::nullopt, std::nullopt},
      {R"("123456")", std::nullopt, std::nullopt},
      {R"({"claim_code":"1")", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      // A link with the code in its query; an empty or missing code is none.
      {"https://larkspen.app/claim?code=987654", std::nullopt, QStringLiteral("987654")},
      {"larkspen://claim?device=d1&code=AB%20CD", std::nullopt, QStringLiteral("AB CD")},
      {"https://larkspen.app/claim?code=", std::nullopt, std::nullopt},
      {"https://larkspen.app/claim?pin=987654", std::nullopt, std::nullopt},
      {"https://larkspen.app/claim", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    const QString text = QString::fromUtf8(c.text);
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parseQrClaimPayload(text), c.payload);
    EXPECT_EQ(claimCodeFromQr(text), c.code);
  }
}

}  // namespace
}  // namespace lk

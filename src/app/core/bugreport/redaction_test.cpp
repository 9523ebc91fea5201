#include "core/bugreport/redaction.h"

#include <gtest/gtest.h>

namespace lk {
namespace {

struct Case {
  const char* name;
  QString input;
  QString expected;
};

QString withUnit(const char* before, char16_t unit, const char* after) {
  return QString::fromUtf8(before) + QChar(unit) + QString::fromUtf8(after);
}

TEST(Redaction, MasksEverySecretForm) {
  const std::vector<Case> cases = {
      // Secret path segments.
      {"handoff", "/h/abcdef123", "/h/<redacted>"},
      {"handoff percent slash", "GET https://x/h%2Fabc123 done", "GET https://x/h%2F<redacted> done"},
      {"handoff json slash", "link \\/h\\/tok123 end", "link \\/h\\/<redacted> end"},
      {"share link keeps /s/", "open https://nas.example/s/Zt9kQ2 now", "open https://nas.example/s/<redacted> now"},
      {"share api id", "PATCH /api/v1/shares/abc123/items", "PATCH /api/v1/shares/<redacted>/items"},
      {"share api user exempt", "GET /api/v1/shares/user", "GET /api/v1/shares/user"},
      {"share api shared-with-me exempt", "GET /api/v1/shares/shared-with-me", "GET /api/v1/shares/shared-with-me"},
      {"loopback ipv4 with port", "http://127.0.0.1:4567/ABCDEFGHIJKLMNOP/api", "http://127.0.0.1:4567/<redacted>/api"},
      {"loopback localhost no scheme", "localhost/ABCDEFGHIJKLMNOP", "localhost/<redacted>"},
      {"loopback ipv6", "[::1]:80/abcdefghijklmnop_-", "[::1]:80/<redacted>"},
      {"loopback encoded", "HTTPS%3A%2F%2Flocalhost%3A8080%2FABCDEFGHIJKLMNOPQR",
       "HTTPS%3A%2F%2Flocalhost%3A8080%2F<redacted>"},
      {"loopback 15 units untouched", "http://127.0.0.1:4567/ABCDEFGHIJKLMNO/api",
       "http://127.0.0.1:4567/ABCDEFGHIJKLMNO/api"},
      {"share pass query", "https://nas/view?st=abc123&x=1", "https://nas/view?st=[REDACTED]&x=1"},
      {"share pass to %26", "a=1&st=abc%26b=2", "a=1&st=[REDACTED]%26b=2"},
      {"share pass encoded", "u=%3Fst%3Dabc", "u=%3Fst%3D[REDACTED]"},
      {"share pass encoded at word start", "st%3Dabc", "st%3D[REDACTED]"},
      {"parameter first untouched", "?first=abc&first%3Dxyz", "?first=abc&first%3Dxyz"},
      {"share pass json", "{\"st\":\"abc123\"}", "{\"st\":\"[REDACTED]\"}"},
      {"share pass escaped json", "{\\\"st\\\":\\\"abc\\\"}", "{\\\"st\\\":\\\"[REDACTED]\\\"}"},
      // Bearer tokens.
      {"bearer header", "Authorization: Bearer abc.def", "Authorization: Bearer [REDACTED]"},
      {"bearer lower case", "bearer   xyz", "Bearer [REDACTED]"},
      {"bearer nbsp", withUnit("Bearer", 0x00A0, "tok"), "Bearer [REDACTED]"},
      {"bearer percent space", "h=Bearer%20abc123", "h=Bearer [REDACTED]"},
      // E-mail addresses.
      {"email", "mail bob.smith+x@example.co.uk now", "mail [REDACTED_EMAIL] now"},
      {"email one-letter top level", "a@b.c", "a@b.c"},
      {"email percent encoded", "?email=first%2Blast%40example.com&x", "?email=[REDACTED_EMAIL]&x"},
      // Phone numbers.
      {"phone international", "+41 79 123 45 67", "[REDACTED_PHONE]"},
      {"phone takes trailing blank", "call 0791234567 now", "call [REDACTED_PHONE]now"},
      {"seven digits kept", "id 1234567", "id 1234567"},
      {"date masked", "on 2025-03-01", "on [REDACTED_PHONE]"},
      // Key=value secrets.
      {"password colon", "password: hunter2", "password=[REDACTED]"},
      {"token equals any case", "TOKEN=abc", "TOKEN=[REDACTED]"},
      {"longer key name", "access_token=abc def", "access_token=[REDACTED] def"},
      {"passcode", "passcode=xyz", "passcode=[REDACTED]"},
      {"json value and rest of run", "{\"password\":\"x\",\"user\":\"y\"}", "{\"password=[REDACTED]"},
      {"escaped json password", "{\\\"password\\\":\\\"hunter2\\\"}", "{\\\"password=[REDACTED]"},
      {"quoted value with blanks", "password=\"a b\" next", "password=[REDACTED] next"},
      {"jwt", "{\"jwt\":\"eyJhbGciOi.x.y\"}", "{\"jwt=[REDACTED]"},
      {"signal key", "signal_key: abc", "signal_key=[REDACTED]"},
      {"backup codes array", "\"backup_codes\": [\"1234\", \"5678\"] end", "\"backup_codes=[REDACTED] end"},
      // Passphrases and recovery phrases.
      {"passphrase to end of line", "passphrase = correct horse battery\nnext line",
       "passphrase=[REDACTED]\nnext line"},
      {"passphrase stops at U+2028", withUnit("passphrase=x", 0x2028, "next"),
       withUnit("passphrase=[REDACTED]", 0x2028, "next")},
      {"json passphrase", "{\"passphrase\":\"a b c\"}", "{\"passphrase=[REDACTED]"},
      {"json mnemonic", "{\"mnemonic\":[\"w1\",\"w2\"]}", "{\"mnemonic=[REDACTED]"},
      {"recovery phrase spaced", "Recovery Phrase: one two", "Recovery Phrase=[REDACTED]"},
      {"recovery_phrase", "recovery_phrase=abc def", "recovery_phrase=[REDACTED]"},
      {"mnemonic word", "Mnemonic word \"abandonx\" does not exist in english", "Mnemonic word [REDACTED]"},
      {"mnemonic checksum", "Mnemonic checksum abc123 is invalid", "Mnemonic checksum [REDACTED] is invalid"},
      // Lone surrogates are matched as code units, not given up on.
      {"lone surrogate in value", withUnit("token=", 0xD800, "abc"), "token=[REDACTED]"},
      {"lone surrogate before email", withUnit("x ", 0xDC00, " bob@example.com"),
       withUnit("x ", 0xDC00, " [REDACTED_EMAIL]")},
      {"nothing to mask", "plain text, 12 files", "plain text, 12 files"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(redactSecrets(c.input), c.expected) << c.name;
  }
}

TEST(Redaction, PathStepAloneLeavesOtherSecrets) {
  EXPECT_EQ(maskSecretPathSegments(QStringLiteral("/s/tok password=x")), QStringLiteral("/s/<redacted> password=x"));
  EXPECT_EQ(maskSecretPathSegments(QStringLiteral("^/h/tok")), QStringLiteral("^/h/<redacted>"));
  EXPECT_EQ(maskSecretPathSegments(QStringLiteral("h/tok")), QStringLiteral("h/<redacted>"));  // at the very start
  EXPECT_EQ(maskSecretPathSegments(QStringLiteral("ah/tok")), QStringLiteral("ah/tok"));       // else after a separator
  EXPECT_EQ(maskSecretPathSegments(QString()), QString());
}

TEST(Redaction, LongHostileInputStaysBounded) {
  // Long runs that the patterns backtrack over; the result must still mask.
  const QString input = QString(200000, u'1') + QStringLiteral(" token=abc");
  const QString out = redactSecrets(input);
  EXPECT_TRUE(out.endsWith(QStringLiteral("token=[REDACTED]"))) << out.right(40).toStdString();
  EXPECT_FALSE(out.contains(QStringLiteral("abc")));
}

}  // namespace
}  // namespace lk

/*
 * Pins down the exact output of the secret masking, both for text that must change and for
 * look-alike text that must come back unchanged. Most tests build a table of name, input and
 * expected text and compare the whole result of redactSecrets row by row, so a mask that takes one
 * blank too many fails just as one that misses a secret. One test calls maskSecretPathSegments
 * alone, and another feeds very long runs and checks only the end of the result or that a secret
 * is absent. The cases share no state, so rows can be added or moved without regard to order.
 */
#include "core/bugreport/redaction.h"

#include <gtest/gtest.h>

#include <ostream>
#include <utility>
#include <vector>

// Readable failures: the texts, not their code units.
static void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace lk {
namespace {

struct Case {
  // Printed only when the row fails, and then the quickest way to find it, since the loops report
  // one source line for all rows. It is a borrowed pointer; the rows pass string literals, which
  // outlive the table.
  const char* name;
  QString input;
  // The complete output, not a fragment: blanks, quotes and separators that a mask swallows or
  // rewrites have to be spelled out here.
  QString expected;
};

// Puts one UTF-16 code unit, given by number, between two UTF-8 pieces. A lone surrogate has no
// valid UTF-8 form, so it can't come from a literal and is inserted as a QChar instead:
// withUnit("token=", 0xD800, "abc") gives 6 + 1 + 3 = 10 units.
QString withUnit(const char* before, char16_t unit, const char* after) {
  return QString::fromUtf8(before) + QChar(unit) + QString::fromUtf8(after);
}

// Covers each family of secrets in turn and records what a mask does to its surroundings. A key
// mask rewrites the separator as "=", so "password: hunter2" becomes "password=[REDACTED]", and in
// JSON it also takes the key's closing quote and the rest of the unbroken run, here the "user"
// member. An unquoted value ends at a blank ("access_token=abc def" keeps "def"), while a
// passphrase runs to the end of its line.
TEST(Redaction, MasksEverySecretForm) {
  // Several rows sit on a limit and belong in pairs. A loopback token of 16 units is masked and
  // one of 15 is kept; "1234567" stays, but the eight digits of "2025-03-01" count as a phone
  // number. The mark differs by family too: <redacted> for path segments, [REDACTED] for values,
  // and marks of their own for e-mail addresses and phone numbers.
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
    // EXPECT rather than ASSERT, so one failing row doesn't hide the rows after it.
    EXPECT_EQ(redactSecrets(c.input), c.expected) << c.name;
  }
}

QString utf16(const char16_t* text) { return QString::fromUtf16(text); }

// Runs a table through redactSecrets and carries on after a mismatch. A failure is reported at the
// line in this helper, so the test's name and the row's name together lead back to the table.
void expectCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    EXPECT_EQ(redactSecrets(c.input), c.expected) << c.name;
  }
}

// The key is replaced by a bare REDACTED without brackets, the same word the library's own
// messages carry, so text already masked there comes back unchanged. The order of masks shows in
// "/v1/signal/password: hunter2": the key=value step first gives "/v1/signal/password=[REDACTED]",
// then the link step replaces that whole segment. Masking the segment first would remove the word
// "password" and leave "hunter2" with nothing to mark it as a secret.
TEST(Redaction, SignallingKeyInUrlsAndPaths) {
  expectCases({
      {"url", "dial wss://signal.example/v1/signal/k3yS3cr3t/ws failed",
       "dial wss://signal.example/v1/signal/REDACTED/ws failed"},
      {"query", "GET /v1/signal/k3y?role=client", "GET /v1/signal/REDACTED?role=client"},
      {"quoted path", "\"/v1/signal/k3y\" 500", "\"/v1/signal/REDACTED\" 500"},
      {"at the start", "v1/signal/k3y", "v1/signal/REDACTED"},
      {"digits only", "POST https://sig.example/v1/signal/0791234567123/offer",
       "POST https://sig.example/v1/signal/REDACTED/offer"},
      {"json slashes", "{\"u\":\"https:\\/\\/sig\\/v1\\/signal\\/k3y\\/ws\"}",
       "{\"u\":\"https:\\/\\/sig\\/v1\\/signal\\/REDACTED\\/ws\"}"},
      {"encoded", "next=https%3A%2F%2Fsig%2Fv1%2Fsignal%2Fk3y%2Fws",
       "next=https%3A%2F%2Fsig%2Fv1%2Fsignal%2FREDACTED%2Fws"},
      {"encoded twice", "next%3Dhttps%253A%252F%252Fsig%252Fv1%252Fsignal%252Fk3y%2526x",
       "next%3Dhttps%253A%252F%252Fsig%252Fv1%252Fsignal%252FREDACTED%2526x"},
      {"the library's own text stays", "p2p signal: send offer: dial /v1/signal/REDACTED?x: refused",
       "p2p signal: send offer: dial /v1/signal/REDACTED?x: refused"},
      // Masks added to the log's first ones run after them and take nothing they need.
      {"key word glued to the path", "/v1/signal/password: hunter2", "/v1/signal/REDACTED"},
      {"other api versions stay", "GET /v2/signal/k3y and /v1/signals/k3y", "GET /v2/signal/k3y and /v1/signals/k3y"},
  });
}

// Without a host the token is known only by its shape and its neighbours: at least 16 units after
// a single separator, with /api/v1 behind it. "larkspen-living-room" has 20 units and is followed
// by /api/v1 as well, so only the "//" or the missing slash in front saves the host name. The
// 64-digit hash stays because it comes after the API prefix, not before it.
TEST(Redaction, LoopbackPathTokenWithoutItsHost) {
  expectCases({
      {"mid-text", "proxy GET /Ab3dEf6hIj9kLm2nOpQr_s/api/v1/files -> 200",
       "proxy GET /<redacted>/api/v1/files -> 200"},
      {"at the start", "/Ab3dEf6hIj9kLm2nOpQr_s/api/v1/health", "/<redacted>/api/v1/health"},
      {"json slashes", "\\/Ab3dEf6hIj9kLm2nOpQr_s\\/api\\/v1\\/x", "\\/<redacted>\\/api\\/v1\\/x"},
      {"encoded", "p=%2FAb3dEf6hIj9kLm2nOpQr_s%2Fapi%2Fv1%2Fhealth", "p=%2F<redacted>%2Fapi%2Fv1%2Fhealth"},
      {"host name stays", "GET https://larkspen-living-room/api/v1/health",
       "GET https://larkspen-living-room/api/v1/health"},
      {"host name without a scheme stays", "larkspen-living-room/api/v1/health", "larkspen-living-room/api/v1/health"},
      {"15 units stay", "GET /ABCDEFGHIJKLMNO/api/v1/x", "GET /ABCDEFGHIJKLMNO/api/v1/x"},
      {"other paths stay", "GET /Ab3dEf6hIj9kLm2nOpQr_s/files", "GET /Ab3dEf6hIj9kLm2nOpQr_s/files"},
      {"hash after the api stays",
       "GET /api/v1/pieces/9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08",
       "GET /api/v1/pieces/9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08"},
  });
}

// Each further round of encoding turns "%" into "%25", so a slash is %2F, then %252F, then
// %25252F. Link masks keep the escapes in front of the secret at their depth, whereas the bearer
// and key=value masks write a plain blank or "=" in their place. An encoded slash ends a path
// segment but an encoded "?" doesn't, which is why "Zt9kQ2%3Fst%3Dpa55" disappears as one piece,
// share pass included.
TEST(Redaction, PercentEncodedLinksAtAnyDepth) {
  expectCases({
      {"share link in a redirect", "GET /login?next=https%3A%2F%2Fnas.example%2Fs%2FZt9kQ2%3Fst%3Dpa55 302",
       "GET /login?next=https%3A%2F%2Fnas.example%2Fs%2F<redacted> 302"},
      {"share link encoded twice",
       "GET /login?next=https%253A%252F%252Fnas.example%252Fs%252FZt9kQ2%253Fst%253Dpa55 302",
       "GET /login?next=https%253A%252F%252Fnas.example%252Fs%252F<redacted> 302"},
      {"lower-case escapes, three times", "x=%25252fs%25252fZt9kQ2", "x=%25252fs%25252f<redacted>"},
      {"share pass encoded twice", "next=%252Fview%253Fst%253Dpa55%2526x%253D1",
       "next=%252Fview%253Fst%253D[REDACTED]%2526x%253D1"},
      {"share pass after an encoded &", "next=%252Fview%253Fa%253D1%2526st%253Dpa55",
       "next=%252Fview%253Fa%253D1%2526st%253D[REDACTED]"},
      {"hand-off link", "to=%252Fh%252Ftok123%2526a", "to=%252Fh%252F<redacted>"},
      {"share api id", "%252Fapi%252Fv1%252Fshares%252Fabc123%252Fitems",
       "%252Fapi%252Fv1%252Fshares%252F<redacted>%252Fitems"},
      {"share api exempt word", "%252Fapi%252Fv1%252Fshares%252Fuser", "%252Fapi%252Fv1%252Fshares%252Fuser"},
      {"loopback session", "u=http%253A%252F%252F127.0.0.1%253A4567%252FABCDEFGHIJKLMNOPQR%252Fapi",
       "u=http%253A%252F%252F127.0.0.1%253A4567%252F<redacted>%252Fapi"},
      {"both depths in one line", "a /s/tok1 b %252Fs%252Ftok2", "a /s/<redacted> b %252Fs%252F<redacted>"},
      {"bearer", "h=Bearer%2520abc123", "h=Bearer [REDACTED]"},
      {"token", "q=token%253Dabc%2526x", "q=token=[REDACTED]"},
      {"e-mail", "q=first%252Blast%2540example.com%2526x", "q=[REDACTED_EMAIL]%2526x"},
      {"parameter first stays", "%253Ffirst%253Dabc", "%253Ffirst%253Dabc"},
  });
}

// A recovery phrase may go on over following lines of words, numbered or not, while a passphrase
// is held to its own line. In the checker's messages either the quotes or the "does not exist"
// tail marks the next word as secret; "Mnemonic word list loaded" has neither and stays.
TEST(Redaction, RecoveryPhrasesOverSeveralLinesAndCheckerMessages) {
  // Three lines of eight words make the full 24. The "unlock failed" added behind them is made of
  // plain words too and still has to survive, together with the line break before it.
  const QString lines = QStringLiteral(
      "recovery phrase=abandon ability able about above absent absorb abstract\n"
      "absurd abuse access accident account accuse achieve acid\n"
      "acoustic acquire across act action actor actress actual\n");
  expectCases({
      {"24 words over three lines", lines + "unlock failed", "recovery phrase=[REDACTED]\nunlock failed"},
      {"phrase on the lines after the key", "Recovery Phrase:\nabandon ability able\nabout above absent",
       "Recovery Phrase=[REDACTED]"},
      {"numbered words", "mnemonic: 1. abandon 2. ability\r\n3. able 4. about\n\nnext: GET /x",
       "mnemonic=[REDACTED]\n\nnext: GET /x"},
      {"a line that is not words ends it", "recovery_phrase=abandon ability\nGET /api/v1/files 200",
       "recovery_phrase=[REDACTED]\nGET /api/v1/files 200"},
      {"a passphrase takes its own line only", "passphrase = correct horse\nbattery staple",
       "passphrase=[REDACTED]\nbattery staple"},
      {"escaped quotes", "{\"error\":\"Mnemonic word \\\"abandonx\\\" does not exist in english\"}",
       "{\"error\":\"Mnemonic word [REDACTED]"},
      {"single quotes", "Mnemonic word 'abandonx' does not exist in english", "Mnemonic word [REDACTED]"},
      {"typographic quotes", utf16(u"Mnemonic word \u201Cabandonx\u201D does not exist"), "Mnemonic word [REDACTED]"},
      {"other tail", "Mnemonic word \"abandonx\" is unknown", "Mnemonic word [REDACTED] is unknown"},
      {"more spaces", "Mnemonic  word \"abandonx\"  does not exist in english", "Mnemonic word [REDACTED]"},
      {"no quotes", "Mnemonic word abandonx does not exist in english", "Mnemonic word [REDACTED]"},
      {"checksum with more spaces", "Mnemonic checksum  abc123  is invalid", "Mnemonic checksum [REDACTED] is invalid"},
      // The phrase checker's messages name a position and a count, never a word.
      {"unknown word message", "Word 3 isn't a recovery word. Check its spelling.",
       "Word 3 isn't a recovery word. Check its spelling."},
      {"count message", "Recovery phrase must be exactly 24 words, got 23",
       "Recovery phrase must be exactly 24 words, got 23"},
      {"word list message", "Mnemonic word list loaded", "Mnemonic word list loaded"},
  });
}

// Secrets after message wording rather than after a key and "=" or ":".
TEST(Redaction, PhrasesAndCodesAfterTheirWording) {
  // The same 24 words on one line, without a trailing blank, so that a row can put a full stop or
  // a closing quote directly behind the last word.
  const QString words = QStringLiteral(
      "abandon ability able about above absent absorb abstract absurd abuse access accident "
      "account accuse achieve acid acoustic acquire across act action actor actress actual");
  const QString lines = QStringLiteral(
      "abandon ability able about above absent absorb abstract\n"
      "absurd abuse access accident account accuse achieve acid\n"
      "acoustic acquire across act action actor actress actual\n");
  // The wording in front is kept as it is, with no "=" put in. Codes are masked from six digits,
  // also when split as "482 913", while "12345" stays. "4829137" has seven digits, which the phone
  // mask leaves alone, so only the word "code" gives it away. For phrases the number of words
  // matters: "saved for the new device" is too short to be one.
  expectCases({
      {"phrase after a message", "Recovery phrase not accepted: " + words, "Recovery phrase not accepted: [REDACTED]"},
      {"phrase on the lines after a message", "Recovery phrase not accepted:\n" + lines + "unlock failed",
       "Recovery phrase not accepted: [REDACTED]\nunlock failed"},
      {"mnemonic in a sentence", "restore from mnemonic " + words + ". Retrying",
       "restore from mnemonic [REDACTED]. Retrying"},
      {"seed phrase in json", "{\"error\":\"seed phrase rejected: " + words + "\"}",
       "{\"error\":\"seed phrase rejected: [REDACTED]"},
      {"verification code", "Your verification code is 482913.", "Your verification code is [REDACTED]."},
      {"with code", "signed in with code 4829137.", "signed in with code [REDACTED]."},
      {"code in two groups", "sent code 482 913, expires", "sent code [REDACTED], expires"},
      {"passcode number", "PASSCODE #1234567", "PASSCODE #[REDACTED]"},
      // What they leave alone.
      {"count message", "Recovery phrase must be exactly 24 words, got 23",
       "Recovery phrase must be exactly 24 words, got 23"},
      {"a few words after the wording", "recovery phrase saved for the new device",
       "recovery phrase saved for the new device"},
      {"status codes", "status code 404 after 1200 ms, exit code 1", "status code 404 after 1200 ms, exit code 1"},
      {"short numbers", "code 12345 and code 1234", "code 12345 and code 1234"},
      {"code inside a word", "barcode 482913 and unicode 482913", "barcode 482913 and unicode 482913"},
  });
}

// Punctuation that ended a masked value's run stays after the mask.
TEST(Redaction, PunctuationAfterTheSignallingKeyStays) {
  // The mask gives back punctuation only at the end of the run: "k3yS3cr3t:" keeps its colon, but
  // "k3y:part" goes as a whole. With nothing except punctuation after the slash there is no key,
  // and the text stays as it is.
  expectCases({
      {"colon", "dial https://sig.example/v1/signal/k3yS3cr3t: 403",
       "dial https://sig.example/v1/signal/REDACTED: 403"},
      {"comma and full stop", "/v1/signal/k3y, then /v1/signal/k3y.", "/v1/signal/REDACTED, then /v1/signal/REDACTED."},
      {"parenthesis", "(see /v1/signal/k3y)", "(see /v1/signal/REDACTED)"},
      {"a colon inside the key goes", "/v1/signal/k3y:part 403", "/v1/signal/REDACTED 403"},
      {"punctuation alone stays", "/v1/signal/: 403", "/v1/signal/: 403"},
  });
}

TEST(Redaction, TotpSecretInGroups) {
  // Base32 uses the letters A to Z and the digits 2 to 7, so ordinary words can look like groups.
  // "then" has four such letters, yet after the single group "JBSW" it stays; four groups or more
  // are taken as one secret, with a short last group or "=" padding. In "otp=123456 expires" the 1
  // is outside the alphabet, so only the plain value is masked.
  expectCases({
      {"upper case", "otp secret=JBSW Y3DP EHPK 3PXP for bob", "otp secret=[REDACTED] for bob"},
      {"lower case", "secret: jbsw y3dp ehpk 3pxp", "secret=[REDACTED]"},
      {"eight groups then punctuation", "totp_secret=GEZD GNBV GY3T QOJQ GEZD GNBV GY3T QOJQ, scanned",
       "totp_secret=[REDACTED], scanned"},
      {"short last group", "secret=GEZD GNBV GY3T QOJQ GEZD GNBV GY", "secret=[REDACTED]"},
      {"padding", "secret=GEZD GNBV GY3T QOJQ GE== ok", "secret=[REDACTED] ok"},
      {"a word after a value stays", "code: ABCD done", "code=[REDACTED] done"},
      {"few groups stay words", "secret=JBSW then", "secret=[REDACTED] then"},
      {"digits outside base32 end it", "otp=123456 expires in 30 s", "otp=[REDACTED] expires in 30 s"},
  });
}

TEST(Redaction, BearerAfterAnyUnicodeWhiteSpace) {
  // U+180E, U+200B and U+FEFF are format characters in current Unicode rather than white space, so
  // a pattern that relies on a general white-space class may miss them. The line breaks are here
  // as well: a token on the line after "Bearer" is still masked.
  const char16_t spaces[] = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,   0xA0,   0x1680, 0x180E,
                             0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008, 0x2009,
                             0x200A, 0x200B, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000, 0xFEFF};
  for (char16_t space : spaces) {
    // Whatever the separator, the result has one ordinary blank, and the value ends at the next
    // blank so that "end" survives. The cast to int makes the failure message print the code unit
    // as a hexadecimal number, such as a0.
    EXPECT_EQ(redactSecrets(withUnit("Authorization: Bearer", space, "eyJhbG.x.y end")),
              QStringLiteral("Authorization: Bearer [REDACTED] end"))
        << std::hex << int(space);
  }
  // Here the white space is spelled out as a JSON escape, a backslash and letters in the text
  // itself, not the character it stands for. "Bearerless" shows that some separator must follow
  // the word.
  expectCases({
      {"json-escaped no-break space", "{\"h\":\"Bearer\\u00a0abc\"}", "{\"h\":\"Bearer [REDACTED]"},
      {"json-escaped tab", "Bearer\\tabc", "Bearer [REDACTED]"},
      {"not a bearer word", "Bearerless header", "Bearerless header"},
  });
}

TEST(Redaction, PhoneNumbersWithDotsOrParentheses) {
  expectCases({
      {"dots", "call 555.123.4567 now", "call [REDACTED_PHONE] now"},
      {"dots with country code", "+41.79.123.45.67", "[REDACTED_PHONE]"},
      {"pairs of digits", "tel 06.12.34.56.78.", "tel [REDACTED_PHONE]."},
      {"four groups with a leading zero", "079.123.45.67", "[REDACTED_PHONE]"},
      {"area code", "(555) 123-4567", "[REDACTED_PHONE]"},
      {"area code, no blank", "phone:(555)123-4567", "phone:[REDACTED_PHONE]"},
      {"country code and area code", "+1 (555) 123-4567 ok", "[REDACTED_PHONE] ok"},
      {"trunk zero", "+44 (0)20 7946 0958", "[REDACTED_PHONE]"},
      {"area code, one run", "phone (030) 1234567.", "phone [REDACTED_PHONE]."},
  });
}

TEST(Redaction, EmailAddressesInAnyScript) {
  // Letters of any script count as part of an address, so CJK text directly before or after one is
  // masked with it. With two addresses in one run, the first domain must not swallow the name of
  // the second: that would leave "@example.org" bare. The full-width at sign U+FF20 and the
  // ideographic full stop U+3002 work like "@" and ".", but a domain still needs a dot and a top
  // level of more than one letter.
  expectCases({
      {"accented", utf16(u"mail j\u00F6rg.m\u00FCller@ex\u00E4mple.de now"), "mail [REDACTED_EMAIL] now"},
      {"accent before the ascii part", utf16(u"m\u00FCller@example.com"), "[REDACTED_EMAIL]"},
      {"full-width at", utf16(u"to bob\uFF20example.com"), "to [REDACTED_EMAIL]"},
      {"full-width throughout",
       utf16(u"\uFF42\uFF4F\uFF42\uFF20\uFF45\uFF58\uFF41\uFF4D\uFF50\uFF4C\uFF45\uFF0E\uFF43\uFF4F\uFF4D"),
       "[REDACTED_EMAIL]"},
      {"cyrillic", utf16(u"\u0438\u0432\u0430\u043D@\u043F\u0440\u0438\u043C\u0435\u0440.\u0440\u0444"),
       "[REDACTED_EMAIL]"},
      {"cjk with ideographic stop", utf16(u"\u7528\u6237@\u4F8B\u5B50\u3002\u5E7F\u544A"), "[REDACTED_EMAIL]"},
      {"addresses in running cjk text", utf16(u"\u8BF7\u8054\u7CFBbob@example.com\u6216alice@example.org"),
       "[REDACTED_EMAIL][REDACTED_EMAIL]"},
      {"glued after an accent", utf16(u"x.y@ex.com\u00FCx.y@ex.com"), "[REDACTED_EMAIL][REDACTED_EMAIL]"},
      {"one-letter top level stays", utf16(u"\u00FC@b.c"), utf16(u"\u00FC@b.c")},
      {"no domain dot stays", utf16(u"user\uFF20localhost and @home"), utf16(u"user\uFF20localhost and @home")},
  });
}

TEST(Redaction, LeavesAddressesVersionsSizesAndTimesAlone) {
  const char* kept[] = {
      "LAN 192.168.1.20 answered",
      "http://127.0.0.1:7070/api/v1/health",
      "sweep 192.168.100.200 and 10.0.0.1",
      "version 1.2.3, v2.10.4, build 10.0.19045.3570, Chrome 120.0.6099.129",
      "1.5 GB of 123.456.789 bytes, 12.345.678.901 bytes, 1,234,567 bytes",
      "on 01.03.2025 12:30, 2025.03.01, 2025.03.01.10.30, at 12:30:45.123",
      "port 7070, localhost:45123",
      "(3) 12 files, (2) 10:30, took 1.25 s (2 retries), (v2.10.4)",
      "sha256 9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08",
      "plain words, and then some",
  };
  for (const char* text : kept) {
    // Input and expected text are the same, so a failure already prints the row and no name is
    // needed.
    EXPECT_EQ(redactSecrets(QString::fromUtf8(text)), QString::fromUtf8(text));
  }
}

TEST(Redaction, PathStepAloneLeavesOtherSecrets) {
  // The password survives here because this function does only the link masks; redactSecrets would
  // mask it too.
  EXPECT_EQ(maskSecretPathSegments(QStringLiteral("/s/tok password=x")), QStringLiteral("/s/<redacted> password=x"));
  EXPECT_EQ(maskSecretPathSegments(QStringLiteral("^/h/tok")), QStringLiteral("^/h/<redacted>"));
  EXPECT_EQ(maskSecretPathSegments(QStringLiteral("h/tok")), QStringLiteral("h/<redacted>"));  // at the very start
  EXPECT_EQ(maskSecretPathSegments(QStringLiteral("ah/tok")), QStringLiteral("ah/tok"));       // else after a separator
  // A null and an empty QString compare equal, so this accepts either one.
  EXPECT_EQ(maskSecretPathSegments(QString()), QString());
}

// Every run gets a known secret at its end. Finding it masked in place proves that the patterns
// got through the whole run without giving up.
TEST(Redaction, LongHostileInputStaysBounded) {
  // Long runs that the patterns backtrack over; a pattern that backtracks without bound
  // runs into the engine's limit, and the whole text would come back as "[REDACTED]".
  const int n = 100000;
  // The repeat counts are divided to suit the length of each piece, which keeps the runs between
  // about 100,000 and 300,000 units. Each piece nearly matches a pattern or matches it over and
  // over: the path separators row, for example, uses segments of exactly 16 units, the shortest
  // loopback token. A new pattern that can backtrack should get a row of its own.
  const std::vector<std::pair<const char*, QString>> runs = {
      {"digits", QString(2 * n, u'1')},
      {"digits and dots", QStringLiteral("1.").repeated(n)},
      {"digit groups and dots", QStringLiteral("0791.").repeated(n / 2)},
      {"digits and blanks", QStringLiteral("12 ").repeated(n)},
      {"parentheses", QStringLiteral("(555) 1").repeated(n / 4)},
      {"area code and a long run", QStringLiteral("(555) ") + QStringLiteral("1 ").repeated(n)},
      {"letters and dots", QStringLiteral("a.").repeated(n)},
      {"at signs", QStringLiteral("a@a.").repeated(n / 2)},
      {"token characters", QLatin1Char('/') + QString(2 * n, u'A')},
      {"path separators", QStringLiteral("/AAAAAAAAAAAAAAAA%2F").repeated(n / 10)},
      {"escapes", QStringLiteral("%25").repeated(n)},
      {"signal paths", QStringLiteral("/v1/signal/").repeated(n / 5)},
      {"totp groups", QStringLiteral("code=") + QStringLiteral("ABCD ").repeated(n / 2) + QStringLiteral("ABCDE")},
      {"phrase lines", QStringLiteral("recovery phrase=a\n") + QStringLiteral("abandon able\n").repeated(n / 10)},
      {"open quote", QStringLiteral("Mnemonic word \"") + QString(n, u'x')},
  };
  for (const auto& [name, run] : runs) {
    // The blank before "token" keeps the key word from merging with the run in front of it.
    const QString out = redactSecrets(run + QStringLiteral(" token=abc"));
    // Checking for "token=" as well as the mark is what tells the two outcomes apart, since a text
    // masked as a whole also ends in "[REDACTED]". Only the last 40 units are printed, to keep a
    // failure message readable.
    EXPECT_TRUE(out.endsWith(QStringLiteral("token=[REDACTED]"))) << name << ": " << out.right(40).toStdString();
  }
  // Separators of three kinds in turn, each one a step of the engine: where the steps
  // outrun its stack the whole line is masked, never the token left.
  const QString bearer = QStringLiteral("Bearer") + QStringLiteral(" %20\\t").repeated(n) + QStringLiteral("abc");
  // Either outcome passes here, a masked bearer value or a fully masked text, because which one
  // occurs depends on the engine's stack. Only the token's survival is a failure.
  EXPECT_FALSE(redactSecrets(bearer).contains(QStringLiteral("abc")));
}

}  // namespace
}  // namespace lk

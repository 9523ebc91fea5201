/*
 * Checks the length and alphabet of tokens, the size of raw byte strings including the zero and
 * negative counts, and the comparison of equal and unequal bytes.
 */
#include "core/utils/secure_random.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QSet>

namespace lk {
namespace {

TEST(SecureRandom, TokenOf32BytesIsUnpaddedUrlSafeBase64Of43Characters) {
  const QRegularExpression urlSafe(QStringLiteral("^[A-Za-z0-9_-]{43}$"));
  QSet<QString> seen;
  for (int i = 0; i < 64; ++i) {
    const QString token = secureRandomToken(32);
    EXPECT_TRUE(urlSafe.match(token).hasMatch()) << token.toStdString();
    // 43 characters carry 258 bits, which decode to 32 bytes with 2 bits left over.
    EXPECT_EQ(QByteArray::fromBase64(token.toLatin1(), QByteArray::Base64UrlEncoding).size(), 32);
    seen.insert(token);
  }
  // The set drops repeats, so 64 entries mean that all tokens differed.
  EXPECT_EQ(seen.size(), 64);
}

TEST(SecureRandom, BytesHaveTheAskedLength) {
  EXPECT_EQ(secureRandomBytes(0).size(), 0);
  EXPECT_EQ(secureRandomBytes(8).size(), 8);
  EXPECT_NE(secureRandomBytes(16), secureRandomBytes(16));
  EXPECT_THROW(secureRandomBytes(-1), std::invalid_argument);
}

TEST(SecureRandom, ConstantTimeEqualsComparesBytesAndLengths) {
  struct Case {
    QByteArray a, b;
    bool equal;
  };
  // The last pair differs only after a NUL, so a comparison that stopped there would wrongly call
  // it equal.
  const Case cases[] = {
      {"", "", true},       {"abc", "abc", true}, {"abc", "abd", false},
      {"abc", "ab", false}, {"", "a", false},     {QByteArray("a\0b", 3), QByteArray("a\0c", 3), false},
  };
  for (const Case& c : cases) EXPECT_EQ(constantTimeEquals(c.a, c.b), c.equal) << c.a.toStdString();
}

}  // namespace
}  // namespace lk

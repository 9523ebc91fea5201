/*
 * Turns a master key into a 24-word phrase and back, on top of a general BIP-39 encoder and
 * decoder. Encoding appends checksum bits from SHA-256 to the entropy and cuts the result into
 * 11-bit list indexes. Decoding looks the words up, splits the bits into entropy and checksum
 * again and compares. The phrase functions fix the length at 24 words and turn decoder errors into
 * texts for the user.
 */
#include "features/e2ee/recovery_phrase.h"

#include <stdexcept>
#include <string>
#include <utility>

#include "core/utils/secure_random.h"
#include "core/utils/sha256.h"
#include "features/e2ee/bip39_wordlist.h"
#include "features/e2ee/e2ee_exceptions.h"

namespace lk {

namespace {

constexpr int kBitsPerWord = 11;
constexpr int kCompared = 8;  // no list word is longer
constexpr qsizetype kRecoveryKeyBytes = 32;
constexpr qsizetype kRecoveryWords = 24;

QString notInList() { return QStringLiteral("A word is not in the BIP-39 English list"); }

bool bitAt(const QByteArray& bytes, int bit) {
  // Bit 0 is the highest bit of the first byte, so bit 10 is found in byte 1 after a shift by 5.
  return (static_cast<unsigned char>(bytes[bit / 8]) >> (7 - bit % 8)) & 1;
}

// Runs of white space split the words; none at either end.
QStringList splitWords(const QString& text) {
  QStringList words;
  QString word;
  for (const QChar c : text) {
    if (c.isSpace()) {
      // The exchange leaves the word empty, so further white space in the same run adds nothing.
      if (!word.isEmpty()) words.append(std::exchange(word, QString()));
    } else {
      word.append(c);
    }
  }
  if (!word.isEmpty()) words.append(word);
  return words;
}

}  // namespace

namespace bip39_detail {

// One checksum bit for every 32 bits of entropy: 16 bytes give 4, 32 bytes give 8.
int checksumBits(qsizetype entropyBytes) { return static_cast<int>(entropyBytes * 8 / 32); }

int indexOf(const QString& word) {
  const QString normal = word.normalized(QString::NormalizationForm_KD);
  // Every list word is compared whatever matched before, without early exits, so
  // the time does not tell which word was typed.
  unsigned found = 0;
  // Index 0 is a real word, so a match is recorded separately in found.
  unsigned index = 0;
  for (int i = 0; i < bip39::kWordCount; ++i) {
    const std::string_view candidate = bip39::kEnglishWords[static_cast<size_t>(i)];
    // The length has to count as well: the loop below reads missing characters as 0 and stops at
    // eight, so a trailing NUL or a longer tail would otherwise pass.
    unsigned differ = static_cast<unsigned>(normal.size() != static_cast<qsizetype>(candidate.size()));
    for (int c = 0; c < kCompared; ++c) {
      const unsigned typed = c < normal.size() ? normal[c].unicode() : 0u;
      const unsigned listed = c < static_cast<int>(candidate.size()) ? static_cast<unsigned char>(candidate[c]) : 0u;
      differ |= typed ^ listed;
    }
    const unsigned match = static_cast<unsigned>(differ == 0);
    // A match gives a mask of all ones and anything else gives 0, so i is merged in without a
    // branch.
    const unsigned mask = 0u - match;
    index |= mask & static_cast<unsigned>(i);
    found |= match;
  }
  if (!found) throw Bip39FormatException(notInList());
  return static_cast<int>(index);
}

}  // namespace bip39_detail

QString bip39Encode(QByteArrayView entropy) {
  const qsizetype length = entropy.size();
  if (length < 16 || length > 32 || length % 4 != 0)
    throw std::invalid_argument("BIP-39 entropy must be 16, 20, 24, 28 or 32 bytes");
  // One hash byte is enough, as the checksum has at most 8 bits.
  const QByteArray bits = entropy.toByteArray() + Sha256::hash(entropy).first(1);
  // Each 4 bytes bring 33 bits, so the total divides evenly by 11: 16 bytes give 132 bits and 12
  // words.
  const int total = static_cast<int>(length * 8) + bip39_detail::checksumBits(length);
  QStringList words;
  for (int at = 0; at < total; at += kBitsPerWord) {
    int index = 0;
    for (int b = 0; b < kBitsPerWord; ++b) index = (index << 1) | static_cast<int>(bitAt(bits, at + b));
    const std::string_view word = bip39::kEnglishWords[static_cast<size_t>(index)];
    words.append(QString::fromLatin1(word.data(), static_cast<qsizetype>(word.size())));
  }
  return words.join(u' ');
}

QByteArray bip39Decode(const QStringList& words) {
  const qsizetype n = words.size();
  if (n < 12 || n > 24 || n % 3 != 0)
    throw Bip39FormatException(QStringLiteral("Expected 12, 15, 18, 21 or 24 words, got ") + QString::number(n));
  QList<int> indexes;
  std::optional<int> firstMissing;
  for (qsizetype i = 0; i < n; ++i) {
    // A word that is not found leaves 0 here as a filler; the throw after the loop keeps it from
    // being decoded.
    int index = 0;
    try {
      index = bip39_detail::indexOf(words[i]);
    } catch (const Bip39FormatException&) {
      if (!firstMissing) firstMissing = static_cast<int>(i + 1);
    }
    indexes.append(index);
  }
  if (firstMissing) throw Bip39FormatException(notInList(), firstMissing);
  // With 24 words this is 8 checksum bits and 264 - 8 = 256 entropy bits.
  const int checksum = static_cast<int>(n / 3);
  const int entropyBits = static_cast<int>(n) * kBitsPerWord - checksum;
  QByteArray entropy(entropyBits / 8, '\0');
  unsigned tail = 0;  // the checksum bits as read
  for (int bit = 0; bit < static_cast<int>(n) * kBitsPerWord; ++bit) {
    const int value = (indexes[bit / kBitsPerWord] >> (kBitsPerWord - 1 - bit % kBitsPerWord)) & 1;
    if (bit < entropyBits)
      entropy[bit / 8] = static_cast<char>(static_cast<unsigned char>(entropy[bit / 8]) | (value << (7 - bit % 8)));
    else
      tail = (tail << 1) | static_cast<unsigned>(value);
  }
  // Only the top bits of the hash byte count: for 12 words the shift is 4, for 24 words it is 0.
  const unsigned expected = static_cast<unsigned char>(Sha256::hash(entropy)[0]) >> (8 - checksum);
  const char got = static_cast<char>(tail);
  const char want = static_cast<char>(expected);
  if (!constantTimeEquals(QByteArrayView(&got, 1), QByteArrayView(&want, 1)))
    throw Bip39FormatException(QStringLiteral("Checksum does not match"));
  return entropy;
}

QString mnemonicFromKey(QByteArrayView key) {
  if (key.size() != kRecoveryKeyBytes)
    throw std::invalid_argument("mnemonicFromKey requires a 32-byte key, got " + std::to_string(key.size()));
  return bip39Encode(key);
}

QByteArray keyFromMnemonic(const QString& phrase) {
  const QStringList words = splitWords(phrase);
  if (words.size() != kRecoveryWords)
    throw E2eeFormatException(QStringLiteral("Recovery phrase must be exactly 24 words, got ") +
                              QString::number(words.size()));
  try {
    return bip39Decode(words);
  } catch (const Bip39FormatException& e) {
    // Only an unknown word carries a position. The word count was checked above, so what remains
    // is a checksum mismatch.
    if (e.position())
      throw E2eeFormatException(QStringLiteral("Word ") + QString::number(*e.position()) +
                                QStringLiteral(" isn't a recovery word. Check its spelling."));
    throw E2eeFormatException(QStringLiteral("Invalid recovery phrase: ") + e.message());
  }
}

}  // namespace lk

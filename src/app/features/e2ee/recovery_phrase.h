#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <optional>

#include "core/http/recoverable_error.h"

namespace lk {

// A phrase that BIP-39 refuses: the message and, for a word not in the list, the
// 1-based position of the first such word.
class Bip39FormatException : public RecoverableError {
public:
  explicit Bip39FormatException(const QString& message, std::optional<int> position = std::nullopt)
      : RecoverableError(message), message_(message), position_(position) {}
  const QString& message() const { return message_; }
  std::optional<int> position() const { return position_; }

private:
  QString message_;
  std::optional<int> position_;
};

// BIP-39 with the English list, for every length: 16, 20, 24, 28 or 32 bytes of
// entropy (anything else is a programming error, std::invalid_argument) and 12 to 24
// words. Decoding looks every word up and compares the checksum in constant time.
QString bip39Encode(QByteArrayView entropy);
QByteArray bip39Decode(const QStringList& words);

// The recovery phrase of a 32-byte master key, and back. keyFromMnemonic takes the
// text as typed (any white space between the words) and raises E2eeFormatException
// with the texts the unlock dialog shows.
QString mnemonicFromKey(QByteArrayView key);
QByteArray keyFromMnemonic(const QString& phrase);

namespace bip39_detail {
int checksumBits(qsizetype entropyBytes);
// The word's index after NFKD, scanning the whole list; Bip39FormatException when it
// is not there.
int indexOf(const QString& word);
}  // namespace bip39_detail

}  // namespace lk

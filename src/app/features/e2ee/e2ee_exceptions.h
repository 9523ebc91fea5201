#pragma once

#include <QString>

#include <utility>

#include "core/http/recoverable_error.h"

namespace lk {

// Bad bytes or text in an encryption format (a blob, a sealed name or stream, a
// phrase, a key record). Screens show the message alone.
class E2eeFormatException : public RecoverableError {
public:
  explicit E2eeFormatException(const QString& message) : RecoverableError(message), message_(message) {}
  const QString& message() const { return message_; }

private:
  QString message_;
};

// The AES-GCM tag did not verify: a wrong key, or changed bytes. Not a format error:
// callers take it as "could not decrypt".
class AesGcmAuthenticationError : public RecoverableError {
public:
  AesGcmAuthenticationError() : RecoverableError(QStringLiteral("AES-GCM authentication failed")) {}
};

// An input of the wrong length (an escrow's halves or id, which may come from the NAS
// or the cloud): the argument's name, "must be N bytes" and the length it had.
class E2eeArgumentError : public RecoverableError {
public:
  E2eeArgumentError(QString name, QString message, qint64 invalidValue)
      : RecoverableError(QStringLiteral("Invalid argument (%1): %2: %3").arg(name, message).arg(invalidValue)),
        name_(std::move(name)),
        message_(std::move(message)),
        invalidValue_(invalidValue) {}
  const QString& name() const { return name_; }
  const QString& message() const { return message_; }
  qint64 invalidValue() const { return invalidValue_; }

private:
  QString name_;
  QString message_;
  qint64 invalidValue_;
};

// The failures of the encryption session and the phone recovery, with the texts the
// screens show.
class E2eeLockedException : public RecoverableError {
public:
  E2eeLockedException()
      : RecoverableError(QStringLiteral("Your encrypted files are locked. Enter your passphrase to continue.")) {}
};

class E2eeNotSetUpException : public RecoverableError {
public:
  E2eeNotSetUpException() : RecoverableError(QStringLiteral("Encryption has not been set up yet.")) {}
};

class E2eeWrongPassphraseException : public RecoverableError {
public:
  E2eeWrongPassphraseException()
      : RecoverableError(QStringLiteral("That passphrase is incorrect. Try again, or use your recovery phrase.")) {}
};

class E2eeRecoveryMismatchException : public RecoverableError {
public:
  E2eeRecoveryMismatchException()
      : RecoverableError(QStringLiteral(
            "This recovery phrase does not match any of your existing encrypted folders. Saving a new passphrase "
            "now could permanently destroy your encrypted files. Double-check the phrase, or skip for now.")) {}
};

class E2eeRecoveryEnableException : public RecoverableError {
public:
  E2eeRecoveryEnableException()
      : RecoverableError(QStringLiteral("Phone recovery could not be turned on — you can retry from Settings.")) {}
};

class E2eeRecoveryDisableException : public RecoverableError {
public:
  E2eeRecoveryDisableException()
      : RecoverableError(QStringLiteral("Phone recovery could not be turned off — try again.")) {}
};

}  // namespace lk

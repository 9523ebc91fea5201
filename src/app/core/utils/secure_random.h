#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace lk {

// The one source of secure random bytes (the operating system's generator through
// OpenSSL). Throws std::runtime_error when the generator fails; never falls back to
// a weaker one.
QByteArray secureRandomBytes(int count);

// `count` secure random bytes as URL-safe base64 without "=" (32 bytes: 43 characters).
QString secureRandomToken(int count);

// Whether both hold the same bytes, in a time that depends only on their lengths, so
// that a secret compared with outside input leaks nothing through timing.
bool constantTimeEquals(QByteArrayView a, QByteArrayView b);

}  // namespace lk

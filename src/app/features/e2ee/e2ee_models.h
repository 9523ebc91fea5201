#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace lk {

// The passphrase derivation's parameters as the NAS keeps them. Values come from the
// NAS unchecked; deriveKek refuses those outside its bounds.
struct KdfParams {
  QString algorithm = QStringLiteral("argon2id");  // carried along, never consulted
  qint64 memory = 65536;                           // KiB
  qint64 iterations = 3;
  qint64 parallelism = 4;

  // What this client writes, whatever a stored record held.
  static KdfParams defaults() { return {}; }
  // "algorithm" absent or null reads as "argon2id"; the three integers are required.
  // JsonFormatError when a key is missing or of another type.
  static KdfParams fromJson(const QJsonObject& json);
  QJsonObject toJson() const;
  bool operator==(const KdfParams&) const = default;
};

// The user's key record on the NAS.
struct WrappedKeys {
  QByteArray kdfSalt;
  KdfParams kdfParams;
  QByteArray wrappedMasterKey;         // the master key wrapped under the KEK
  QByteArray verifier;                 // makeVerifier of the KEK
  std::optional<QDateTime> createdAt;  // set by the NAS, never sent

  // The byte values are standard base64 with "=" padding, decoded strictly.
  static WrappedKeys fromJson(const QJsonObject& json);
  // Exactly "kdf_salt", "kdf_params", "wrapped_master_key" and "verifier".
  QJsonObject toJson() const;
  bool operator==(const WrappedKeys&) const = default;
};

namespace e2ee_base64 {
// Standard base64 (RFC 4648 section 4) with "=" padding, for the JSON bodies.
QString encode(QByteArrayView bytes);
// None for anything but canonical padded standard base64.
std::optional<QByteArray> decode(QStringView text);
// base64url (section 5) with "=" padding, for sealed names.
QString encodeUrl(QByteArrayView bytes);
std::optional<QByteArray> decodeUrl(QStringView text);
}  // namespace e2ee_base64

// Strict readers of the encryption API's JSON: JsonFormatError when a key is missing,
// of another type, or not canonical standard base64.
namespace e2ee_json {
QString requiredText(const QJsonObject& json, const QString& key);
QByteArray requiredBytes(const QJsonObject& json, const QString& key);
// `text` read as the base64 value of `key`.
QByteArray bytesOf(const QString& text, const QString& key);
// ISO 8601 when a text (a text that does not parse fails); none for any other value.
std::optional<QDateTime> optionalTime(const QJsonObject& json, const QString& key);
}  // namespace e2ee_json

}  // namespace lk

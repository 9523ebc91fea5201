/*
 * Turns the key record and its derivation parameters into JSON and back, refusing input that is
 * not exactly in the expected form. Records are read through the e2ee_json helpers, which throw a
 * JsonFormatError naming the key; byte values go on to the strict base64 decoder, which reports
 * failure as an empty optional instead. Both base64 variants share that one decoder and differ in
 * alphabet alone. The form is checked here, but not whether the numbers make sense.
 */
#include "features/e2ee/e2ee_models.h"

#include "core/utils/json/json_read.h"

namespace lk {

namespace e2ee_base64 {

namespace {

// The two variants differ in their last two characters alone, so text holding "-" is refused as
// standard base64 and text holding "+" as base64url.
bool inAlphabet(char16_t c, bool url) {
  if ((c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9')) return true;
  return url ? (c == u'-' || c == u'_') : (c == u'+' || c == u'/');
}

// Qt's decoder alone skips what it does not know, or takes missing padding: the text
// is checked first, whole.
std::optional<QByteArray> decodeStrict(QStringView text, bool url) {
  // Padding is mandatory, so a valid length is a multiple of four. Empty text passes this and the
  // later checks, and decodes to empty bytes.
  if (text.size() % 4 != 0) return std::nullopt;
  // At most two "=" count as padding. In "A===" the third one is left to the alphabet check below,
  // which refuses it.
  qsizetype padding = 0;
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == u'=') ++padding;
  for (qsizetype i = 0; i < text.size() - padding; ++i)
    if (!inAlphabet(text[i].unicode(), url)) return std::nullopt;
  const QByteArray::Base64Options options =
      (url ? QByteArray::Base64UrlEncoding : QByteArray::Base64Encoding) | QByteArray::AbortOnBase64DecodingErrors;
  // Every character is known to be ASCII by now, so the conversion loses nothing and the
  // comparison below is exact.
  const QByteArray latin1 = text.toLatin1();
  auto result = QByteArray::fromBase64Encoding(latin1, options);
  if (result.decodingStatus != QByteArray::Base64DecodingStatus::Ok) return std::nullopt;
  // Stray bits in the last character ("Wu==" for "Ww==") decode too: only the one
  // text of those bytes is taken (found by the encryption API's fuzzer).
  const QByteArray::Base64Options encoding = url ? QByteArray::Base64UrlEncoding : QByteArray::Base64Encoding;
  // Encoding the result again exposes the stray bits: "Wu==" holds the byte 0x5A, whose own text
  // is "Wg==", so the two differ and the input is refused.
  if (result.decoded.toBase64(encoding) != latin1) return std::nullopt;
  return std::move(result.decoded);
}

}  // namespace

QString encode(QByteArrayView bytes) { return QString::fromLatin1(bytes.toByteArray().toBase64()); }

std::optional<QByteArray> decode(QStringView text) { return decodeStrict(text, false); }

QString encodeUrl(QByteArrayView bytes) {
  return QString::fromLatin1(bytes.toByteArray().toBase64(QByteArray::Base64UrlEncoding));
}

std::optional<QByteArray> decodeUrl(QStringView text) { return decodeStrict(text, true); }

}  // namespace e2ee_base64

namespace {

// Takes any integer, zero and negative ones included; bounds are left to whoever uses the value.
qint64 requiredInteger(const QJsonObject& json, const QString& key) {
  const std::optional<qint64> value = json_read::integer(json, key);
  if (!value) throw JsonFormatError(QStringLiteral("\"%1\" is missing").arg(key));
  return *value;
}

}  // namespace

namespace e2ee_json {

QString requiredText(const QJsonObject& json, const QString& key) {
  std::optional<QString> text = json_read::text(json, key);
  if (!text) throw JsonFormatError(QStringLiteral("\"%1\" is missing").arg(key));
  return std::move(*text);
}

QByteArray requiredBytes(const QJsonObject& json, const QString& key) { return bytesOf(requiredText(json, key), key); }

// The key serves the error message alone, so a caller that already holds the text can still have a
// failure name its field.
QByteArray bytesOf(const QString& text, const QString& key) {
  std::optional<QByteArray> bytes = e2ee_base64::decode(text);
  if (!bytes) throw JsonFormatError(QStringLiteral("\"%1\" is not base64").arg(key));
  return std::move(*bytes);
}

std::optional<QDateTime> optionalTime(const QJsonObject& json, const QString& key) {
  // Only a text is a time; a number or null reads as none, a bad text fails.
  const std::optional<QString> text = json_read::asText(json.value(key));
  if (!text) return std::nullopt;
  QDateTime parsed = QDateTime::fromString(*text, Qt::ISODateWithMs);
  // A text that does not parse is an error, not an absent time: null gives none, while "yesterday"
  // throws.
  if (!parsed.isValid()) throw JsonFormatError(QStringLiteral("\"%1\" is not an ISO 8601 time").arg(key));
  return parsed;
}

}  // namespace e2ee_json

using e2ee_json::requiredBytes;

KdfParams KdfParams::fromJson(const QJsonObject& json) {
  KdfParams params;
  params.algorithm = json_read::text(json, QStringLiteral("algorithm")).value_or(QStringLiteral("argon2id"));
  params.memory = requiredInteger(json, QStringLiteral("memory"));
  params.iterations = requiredInteger(json, QStringLiteral("iterations"));
  params.parallelism = requiredInteger(json, QStringLiteral("parallelism"));
  return params;
}

QJsonObject KdfParams::toJson() const {
  QJsonObject json;
  json.insert(QStringLiteral("algorithm"), algorithm);
  json.insert(QStringLiteral("memory"), memory);
  json.insert(QStringLiteral("iterations"), iterations);
  json.insert(QStringLiteral("parallelism"), parallelism);
  return json;
}

// The first bad field throws, so no half-filled record is returned. The order of reads decides
// which key the message names when several are bad.
WrappedKeys WrappedKeys::fromJson(const QJsonObject& json) {
  WrappedKeys keys;
  keys.kdfSalt = requiredBytes(json, QStringLiteral("kdf_salt"));
  const std::optional<QJsonObject> params = json_read::object(json, QStringLiteral("kdf_params"));
  if (!params) throw JsonFormatError(QStringLiteral("\"kdf_params\" is missing"));
  keys.kdfParams = KdfParams::fromJson(*params);
  keys.wrappedMasterKey = requiredBytes(json, QStringLiteral("wrapped_master_key"));
  keys.verifier = requiredBytes(json, QStringLiteral("verifier"));
  keys.createdAt = e2ee_json::optionalTime(json, QStringLiteral("created_at"));
  return keys;
}

// createdAt is left out, so a record that had one does not compare equal after a trip through
// toJson and fromJson.
QJsonObject WrappedKeys::toJson() const {
  QJsonObject json;
  json.insert(QStringLiteral("kdf_salt"), e2ee_base64::encode(kdfSalt));
  json.insert(QStringLiteral("kdf_params"), kdfParams.toJson());
  json.insert(QStringLiteral("wrapped_master_key"), e2ee_base64::encode(wrappedMasterKey));
  json.insert(QStringLiteral("verifier"), e2ee_base64::encode(verifier));
  return json;
}

}  // namespace lk

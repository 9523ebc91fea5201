/*
 * Turns a NAS's claim details into the JSON text of a QR code, and reads scanned text back into
 * those details or into the bare claim code. The code lookup goes from the strictest form to the
 * loosest: six digits, then the JSON payload, then a link's query. Both readers refuse oversized
 * text before any parsing and answer none for text they don't recognise.
 */
#include "features/discovery/claim/claim_qr.h"

#include <QJsonObject>
#include <QUrl>
#include <QUrlQuery>

#include "core/utils/json/json_read.h"
#include "core/utils/json/ordered_json.h"

namespace lk {

namespace {

// Scanned codes are small; anything far larger is no claim code.
constexpr qsizetype kMaxScannedChars = 64 * 1024;

// Compares with '0' to '9' because QChar::isDigit would also accept digits of other scripts, such
// as Arabic-Indic ones.
bool isSixDigits(const QString& text) {
  if (text.size() != 6) return false;
  for (const QChar c : text) {
    if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
  }
  return true;
}

}  // namespace

std::optional<QByteArray> claimQrPayload(const LocalClaimInfo& info) {
  if (!info.lanIp || info.lanIp->isEmpty() || !info.port || !info.claimCode || info.claimCode->isEmpty())
    return std::nullopt;
  OrderedJson payload = OrderedJson::object();
  payload.insert(QStringLiteral("device_id"), OrderedJson(info.deviceId));
  payload.insert(QStringLiteral("ip"), OrderedJson(*info.lanIp));
  payload.insert(QStringLiteral("port"), OrderedJson(*info.port));
  payload.insert(QStringLiteral("claim_code"), OrderedJson(*info.claimCode));
  return payload.toText();
}

std::optional<QrClaimPayload> parseQrClaimPayload(const QString& text) {
  if (text.size() > kMaxScannedChars) return std::nullopt;
  const std::optional<QJsonObject> object = json_read::parseObject(text.trimmed().toUtf8());
  if (!object) return std::nullopt;
  const std::optional<QString> code = jsonValueText(object->value(QLatin1String("claim_code")));
  if (!code) return std::nullopt;
  QrClaimPayload payload;
  payload.claimCode = *code;
  payload.deviceId = jsonValueText(object->value(QLatin1String("device_id")));
  payload.ip = jsonValueText(object->value(QLatin1String("ip")));
  payload.port = lenientPort(object->value(QLatin1String("port")));
  return payload;
}

std::optional<QString> claimCodeFromQr(const QString& text) {
  if (text.size() > kMaxScannedChars) return std::nullopt;
  const QString trimmed = text.trimmed();
  if (isSixDigits(trimmed)) return trimmed;
  // A payload ends the search even when its code is empty; the link form is tried just for text
  // that is no payload.
  if (const std::optional<QrClaimPayload> payload = parseQrClaimPayload(trimmed)) return payload->claimCode;
  const QUrl uri(trimmed, QUrl::StrictMode);
  if (!uri.isValid() || !uri.hasQuery()) return std::nullopt;
  // Full decoding turns "AB%20CD" into "AB CD".
  const QString code = QUrlQuery(uri).queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded);
  if (code.isEmpty()) return std::nullopt;
  return code;
}

}  // namespace lk

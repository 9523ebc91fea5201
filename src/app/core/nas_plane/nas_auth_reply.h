#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "core/http/http_request.h"

namespace lk {

class HttpClient;
class OrderedJson;

// The error code of a NAS that has no membership for the cloud user.
inline constexpr const char* kNotFoundMembership = "NOT_FOUND_MEMBERSHIP";

// The NAS session a sign-in hands out.
struct TokenPair {
  QString accessToken;
  QString refreshToken;
  // The NAS's key in the cloud registry.
  std::optional<QString> registryKey;

  // access_token and refresh_token must be text (JsonFormatError otherwise); a
  // registry_key that is not text reads as none.
  static TokenPair fromJson(const QJsonObject& json);
  bool operator==(const TokenPair&) const = default;
};

// What a sign-in answer that may ask for a TOTP step says: a non-empty text
// totp_token means the step (the set-up flag from totp_setup_required, false when
// absent); anything else must be a token pair.
struct NasAuthGate {
  std::optional<QString> totpToken;
  bool setupRequired = false;
  std::optional<TokenPair> tokens;

  static NasAuthGate fromJson(const QJsonObject& json);
};

// A text member the answer must hold; missing or of another type: JsonFormatError.
QString requiredReplyText(const QJsonObject& reply, const char* key);

// Appends install_id and install_label (the installation's body fields) in that order.
void appendInstallFields(OrderedJson& body, const QJsonObject& installFields);
// The recognise body: id_token, install_id, install_label, in that order.
QByteArray recognizeBody(const QString& idToken, const QJsonObject& installFields);

// POSTs a JSON text body and gives the reply object. An answered failure throws
// ApiException read from its body, a failure without an answer is thrown unchanged,
// a reply or error reply that is not a JSON object throws JsonFormatError.
QCoro::Task<QJsonObject> postNasJson(std::shared_ptr<HttpClient> client, QString path, QByteArray body,
                                     bool noAuth = false);

}  // namespace lk

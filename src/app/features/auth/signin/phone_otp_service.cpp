/*
 * Requests and confirms texted codes over HTTP, and signs the identity in with the custom token a
 * confirmed code earns. Both calls build a JSON body and go through post, which adds an ID token
 * for purposes other than sign-in and hands status and bytes to otpAnswerOf. The answer readers
 * take the fields they need or throw a PhoneOtpException holding the text to show. The OtpRequest
 * from requestCode goes back into confirmCode, as it carries the id, purpose and phone.
 */
#include "features/auth/signin/phone_otp_service.h"

#include <QJsonObject>
#include <QJsonValue>

#include "core/bugreport/programming_error.h"
#include "core/identity/firebase_auth_service.h"
#include "core/utils/json/json_read.h"
#include "core/utils/json/ordered_json.h"
#include "features/auth/signin/browser_loopback_auth_service.h"

namespace lk {
namespace {

const QString kBadRequest = QStringLiteral("BAD_REQUEST");

QString waitText(std::optional<qint64> seconds) {
  // Rounds up, so the wait shown is not shorter than the real one: 60 s gives (60 + 59) / 60 = 1
  // minute, 61 s gives 2. A missing delay or one below 1 reads as 1 minute.
  if (!seconds || *seconds < 1) return QStringLiteral("1 minute");
  const qint64 minutes = (*seconds + 59) / 60;
  return minutes == 1 ? QStringLiteral("1 minute") : QString::number(minutes) + QStringLiteral(" minutes");
}

// The error answers are small.
constexpr qint64 kMaxAnswerBytes = 64 * 1024;

}  // namespace

QString otpPurposeWireValue(OtpPurpose purpose) {
  switch (purpose) {
    case OtpPurpose::signIn:
      return QStringLiteral("sign_in");
    case OtpPurpose::link:
      return QStringLiteral("link");
    case OtpPurpose::reauth:
      return QStringLiteral("reauth");
  }
  return QStringLiteral("sign_in");
}

QString PhoneOtpException::textFor(const QString& code, std::optional<qint64> retryAfterSec) {
  if (code == QLatin1String("RATE_LIMITED"))
    return QStringLiteral("Too many codes. Try again in ") + waitText(retryAfterSec) + u'.';
  if (code == QLatin1String("SMS_PAUSED"))
    return QStringLiteral("Codes are paused for a short while. Please try again later.");
  if (code == QLatin1String("OTP_INVALID"))
    return QStringLiteral("That code is not right or has expired. Request a new one.");
  if (code == QLatin1String("PHONE_IN_USE"))
    return QStringLiteral("This number is already used by another Larkspen account.");
  if (code == QLatin1String("PHONE_NOT_ALLOWED")) return QStringLiteral("Enter a valid Indian mobile number.");
  if (code == QLatin1String("OTP_UNAVAILABLE"))
    return QStringLiteral("Phone codes are not available right now. Please try again later.");
  if (code == QLatin1String("OTP_LOCKED")) return QStringLiteral("Too many wrong codes. Try again in an hour.");
  // BAD_REQUEST has no branch of its own and ends here, as does a code not listed above.
  return QStringLiteral("Something went wrong. Please try again.");
}

QString maskedPhone(const QString& last2) {
  return QStringLiteral("\u2022\u2022\u2022\u2022 \u2022\u2022\u2022 \u2022") + last2;
}

QJsonObject otpAnswerOf(int status, const QByteArray& body) {
  QJsonValue json;
  try {
    json = json_read::parse(body);
  } catch (const JsonFormatError&) {
    // not JSON: no body
  }
  // A 2xx answer that is not an object falls through to the error path. There a null or list value
  // turns into an empty object, which has no code, so BAD_REQUEST is thrown.
  if (status >= 200 && status <= 299 && json.isObject()) return json.toObject();
  const QJsonObject error = json.toObject();
  const QString code = json_read::asText(error.value(QStringLiteral("code"))).value_or(kBadRequest);
  throw PhoneOtpException(code, json_read::asInteger(error.value(QStringLiteral("retryAfterSec"))));
}

OtpRequest otpRequestOf(const QJsonObject& answer, OtpPurpose purpose, const std::optional<QString>& phone) {
  const std::optional<QString> requestId = json_read::asText(answer.value(QStringLiteral("requestId")));
  const std::optional<QString> last2 = json_read::asText(answer.value(QStringLiteral("last2")));
  // Checked, not kept: the code screen has its own resend timer.
  const std::optional<qint64> resendAfter = json_read::asInteger(answer.value(QStringLiteral("resendAfterSec")));
  if (!requestId || !last2 || !resendAfter) throw PhoneOtpException(kBadRequest);
  return OtpRequest{*requestId, *last2, purpose, phone};
}

QString otpCustomTokenOf(const QJsonObject& answer) {
  const std::optional<QString> customToken = json_read::asText(answer.value(QStringLiteral("customToken")));
  if (!customToken) throw PhoneOtpException(kBadRequest);
  return *customToken;
}

HttpClientOptions PhoneOtpService::clientOptions(QUrl cloudBase) {
  HttpClientOptions options;
  options.baseUrl = std::move(cloudBase);
  options.connectTimeoutMs = 10000;
  options.sendTimeoutMs = 20000;
  options.receiveTimeoutMs = 20000;
  options.maxBodyBytes = kMaxAnswerBytes;
  // Lets error statuses through as responses; otpAnswerOf needs their bodies to read the code and
  // the delay.
  options.validateStatus = [](int) { return true; };
  return options;
}

PhoneOtpService::PhoneOtpService(std::shared_ptr<HttpClient> http, FirebaseAuthService& identity, QUrl cloudBase)
    : http_(std::move(http)), identity_(identity), base_(std::move(cloudBase)) {}

QCoro::Task<QJsonObject> PhoneOtpService::post(QString path, QByteArray body, OtpPurpose purpose) {
  HttpRequest request =
      HttpRequest::post(joinUrl(base_, path).toString(), HttpBody::fromBytes(body, "application/json"));
  request.responseType = ResponseType::bytes;
  request.validateStatus = [](int) { return true; };
  if (purpose != OtpPurpose::signIn) {
    std::optional<QString> token;
    // OwnerGone is rethrown ahead of the catch-all, so the coroutine does not go on to use base_
    // and http_. Other failures, unless programming errors, leave token empty and the request goes
    // out without a bearer header.
    try {
      token = co_await scope_(identity_.getIdToken());
    } catch (const OwnerGone&) {
      throw;
    } catch (...) {
      rethrowIfProgrammingError(QStringLiteral("auth"));  // no token to be had
    }
    if (token && !token->isEmpty()) setBearerToken(request, base_, *token);
  }
  HttpResponse response;
  try {
    response = co_await scope_(http_->fetch(std::move(request)));
  } catch (const HttpFailure&) {
    throw PhoneOtpException(kBadRequest);
  }
  co_return otpAnswerOf(response.status, response.body);
}

QCoro::Task<OtpRequest> PhoneOtpService::requestCode(OtpPurpose purpose, std::optional<QString> phone) {
  OrderedJson body = OrderedJson::object();
  body.insert(QStringLiteral("purpose"), otpPurposeWireValue(purpose));
  // The key is left out, not sent as null, when no phone is given.
  if (phone) body.insert(QStringLiteral("phone"), *phone);
  const QJsonObject answer = co_await scope_(post(QStringLiteral("/v1/otp/send"), body.toText(), purpose));
  co_return otpRequestOf(answer, purpose, phone);
}

QCoro::Task<void> PhoneOtpService::confirmCode(OtpRequest request, QString code) {
  OrderedJson body = OrderedJson::object();
  body.insert(QStringLiteral("requestId"), request.requestId);
  body.insert(QStringLiteral("code"), code);
  if (request.phone) body.insert(QStringLiteral("phone"), *request.phone);
  const QJsonObject answer = co_await scope_(post(QStringLiteral("/v1/otp/verify"), body.toText(), request.purpose));
  const QString customToken = otpCustomTokenOf(answer);
  // Checked after the verify call and the token read, so on the desktop too a wrong code shows its
  // own text and a malformed answer reads as BAD_REQUEST.
  if (dynamic_cast<BrowserLoopbackAuthService*>(&identity_))
    throw UnsupportedOperation(BrowserLoopbackAuthService::kCustomTokenUnsupported);
  co_await scope_(identity_.signInWithCustomToken(customToken));
  // The token's value is dropped, but the read is awaited: if it throws, the confirmation fails as
  // well.
  co_await scope_(identity_.getIdToken());
}

QCoro::Task<OtpRequest> MockPhoneOtpService::requestCode(OtpPurpose purpose, std::optional<QString> phone) {
  QString digits;
  for (QChar c : phone.value_or(QString()))
    if (c >= u'0' && c <= u'9') digits += c;
  // "+1" has one digit and a missing phone has none, so both give "00".
  const QString last2 = digits.size() < 2 ? QStringLiteral("00") : digits.right(2);
  co_return OtpRequest{QString::fromLatin1(kRequestId), last2, purpose, phone};
}

QCoro::Task<void> MockPhoneOtpService::confirmCode(OtpRequest, QString code) {
  // The request is ignored, so a default one will do; the code alone decides.
  if (code != QLatin1String(kTestCode)) throw PhoneOtpException(QStringLiteral("OTP_INVALID"));
  co_await scope_(identity_.signInWithCustomToken(QStringLiteral("mock-custom-token")));
}

QCoro::Task<OtpRequest> UnavailablePhoneOtpService::requestCode(OtpPurpose, std::optional<QString>) {
  throw PhoneOtpException(QStringLiteral("OTP_UNAVAILABLE"));
  // The co_return makes this a coroutine, so the exception is kept in the task and reaches whoever
  // awaits it instead of leaving the call itself.
  co_return OtpRequest{};
}

QCoro::Task<void> UnavailablePhoneOtpService::confirmCode(OtpRequest, QString) {
  throw PhoneOtpException(QStringLiteral("OTP_UNAVAILABLE"));
  co_return;
}

std::unique_ptr<PhoneOtpClient> choosePhoneOtpService(
    FirebaseAuthService& identity, bool testRun, QUrl cloudBase,
    const std::function<std::shared_ptr<HttpClient>(HttpClientOptions)>& makeClient) {
  // The identity is asked first, so testRun has no effect on a real one, and makeClient runs only
  // on the last path.
  if (identity.isTestSubstitute()) {
    if (testRun) return std::make_unique<MockPhoneOtpService>(identity);
    return std::make_unique<UnavailablePhoneOtpService>();
  }
  // clientOptions gets its own copy of cloudBase. std::move is only a cast here; the URL is moved
  // from inside make_unique, after the arguments are ready.
  return std::make_unique<PhoneOtpService>(makeClient(PhoneOtpService::clientOptions(cloudBase)), identity,
                                           std::move(cloudBase));
}

}  // namespace lk

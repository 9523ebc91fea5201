#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "core/http/http_client.h"
#include "core/http/recoverable_error.h"
#include "core/utils/task_scope.h"

namespace lk {

class FirebaseAuthService;

enum class OtpPurpose { signIn, link, reauth };
// "sign_in", "link", "reauth".
QString otpPurposeWireValue(OtpPurpose purpose);

// A code the cloud texted: what the code screen keeps to confirm it.
struct OtpRequest {
  QString requestId;
  QString last2;
  OtpPurpose purpose = OtpPurpose::signIn;
  std::optional<QString> phone;  // E.164, as given
  bool operator==(const OtpRequest&) const = default;
};

// A failure of the phone-code calls, as the text to show.
class PhoneOtpException : public RecoverableError {
public:
  PhoneOtpException(const QString& code, std::optional<qint64> retryAfterSec = std::nullopt)
      : RecoverableError(textFor(code, retryAfterSec)) {}
  QString text() const { return QString::fromStdString(what()); }
  static QString textFor(const QString& code, std::optional<qint64> retryAfterSec);
};

// "•••• ••• •" and the last two digits.
QString maskedPhone(const QString& last2);

// The answers, read apart from their requests; each throws PhoneOtpException.
// The object of a 2xx answer whose body is one; any other answer is the error it names.
QJsonObject otpAnswerOf(int status, const QByteArray& body);
// The send answer: requestId, last2 and resendAfterSec are required.
OtpRequest otpRequestOf(const QJsonObject& answer, OtpPurpose purpose, const std::optional<QString>& phone);
// The verify answer's customToken.
QString otpCustomTokenOf(const QJsonObject& answer);

// What the phone-code service and its substitutes share.
class PhoneOtpClient {
public:
  virtual ~PhoneOtpClient() = default;
  virtual QCoro::Task<OtpRequest> requestCode(OtpPurpose purpose, std::optional<QString> phone = std::nullopt) = 0;
  // On success the cloud identity is signed in.
  virtual QCoro::Task<void> confirmCode(OtpRequest request, QString code) = 0;
};

// The cloud's phone-code endpoints (POST /v1/otp/send, /v1/otp/verify on the cloud
// base). Every status is an answer; transport failures and malformed answers read as
// BAD_REQUEST.
class PhoneOtpService final : public PhoneOtpClient {
public:
  // Connect 10 s, send and receive 20 s.
  static HttpClientOptions clientOptions(QUrl cloudBase);

  // The identity must outlive the service.
  PhoneOtpService(std::shared_ptr<HttpClient> http, FirebaseAuthService& identity, QUrl cloudBase);

  QCoro::Task<OtpRequest> requestCode(OtpPurpose purpose, std::optional<QString> phone = std::nullopt) override;
  // On the desktop the identity refuses custom tokens: after the cloud accepted the
  // code this fails with UnsupportedOperation("Custom-token sign-in is not used on desktop").
  QCoro::Task<void> confirmCode(OtpRequest request, QString code) override;

private:
  QCoro::Task<QJsonObject> post(QString path, QByteArray body, OtpPurpose purpose);

  std::shared_ptr<HttpClient> http_;
  FirebaseAuthService& identity_;
  QUrl base_;
  TaskScope scope_;
};

// The test run's substitute, bound to the test identity: texts nothing, and confirms
// only the test code.
class MockPhoneOtpService final : public PhoneOtpClient {
public:
  static constexpr char kTestCode[] = "907431";
  static constexpr char kRequestId[] = "mock-request";

  explicit MockPhoneOtpService(FirebaseAuthService& identity) : identity_(identity) {}
  QCoro::Task<OtpRequest> requestCode(OtpPurpose purpose, std::optional<QString> phone = std::nullopt) override;
  QCoro::Task<void> confirmCode(OtpRequest request, QString code) override;

private:
  FirebaseAuthService& identity_;
  TaskScope scope_;
};

// Phone codes where none can be had: both calls fail with OTP_UNAVAILABLE.
class UnavailablePhoneOtpService final : public PhoneOtpClient {
public:
  QCoro::Task<OtpRequest> requestCode(OtpPurpose purpose, std::optional<QString> phone = std::nullopt) override;
  QCoro::Task<void> confirmCode(OtpRequest request, QString code) override;
};

// The test identity gets the mock in a test run and the unavailable service
// otherwise; any other identity the real service with a client made by makeClient.
std::unique_ptr<PhoneOtpClient> choosePhoneOtpService(
    FirebaseAuthService& identity, bool testRun, QUrl cloudBase,
    const std::function<std::shared_ptr<HttpClient>(HttpClientOptions)>& makeClient);

}  // namespace lk

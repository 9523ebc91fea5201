// The cloud's phone-code answers (POST /v1/otp/send and /v1/otp/verify): the first
// byte picks the status, the rest is the body. Every answer is either read or one
// PhoneOtpException with a text to show.
#include <cstdlib>

#include "features/auth/signin/phone_otp_service.h"
#include "support/fuzz_support.h"

namespace {

constexpr int kStatuses[] = {200, 201, 204, 299, 300, 400, 403, 429, 500, 503};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace lk;
  if (size == 0) return 0;
  const int status = kStatuses[data[0] % std::size(kStatuses)];
  QJsonObject answer;
  try {
    answer = otpAnswerOf(status, lk::fuzz::bytesOf(data + 1, size - 1));
  } catch (const PhoneOtpException& error) {
    if (error.text().isEmpty()) std::abort();
    return 0;
  }
  try {
    const OtpRequest request = otpRequestOf(answer, OtpPurpose::reauth, QStringLiteral("+919876543210"));
    (void)maskedPhone(request.last2);
  } catch (const PhoneOtpException&) {
  }
  try {
    (void)otpCustomTokenOf(answer);
  } catch (const PhoneOtpException&) {
  }
  return 0;
}

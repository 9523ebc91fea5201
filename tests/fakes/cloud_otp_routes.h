#pragma once

// The cloud's phone-code endpoints for the fakes:
//   POST /v1/otp/send    {"purpose", "phone"?} -> {"requestId", "resendAfterSec", "last2"}
//   POST /v1/otp/verify  {"requestId", "code", "phone"?} -> {"customToken"}
// "link" and "reauth" need the caller's ID token (Authorization: Bearer), "sign_in"
// a phone. The code of every request is CloudOtpState::code. Scripted answers, when
// queued, go out instead, one per request.

#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/fake_http_server.h"

namespace lk::fakes {

class FakeCloud;

struct CloudOtpState {
  std::mutex mutex;
  std::string code = "246810";
  // Answers that go out instead of the normal ones, first queued first.
  std::deque<HttpResponse> sendAnswers;
  std::deque<HttpResponse> verifyAnswers;
  // Every request seen: {"path", "body", "authorization"}.
  std::vector<nlohmann::json> seen;
  // Requests handed out: id -> {"purpose", "phone", "uid"}.
  std::map<std::string, nlohmann::json> requests;
};

void installCloudOtpRoutes(FakeCloud& cloud);
CloudOtpState& cloudOtp(FakeCloud& cloud);

}  // namespace lk::fakes

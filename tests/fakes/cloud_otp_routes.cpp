/*
 * Plays the phone-code sign-in of the fake cloud from one shared CloudOtpState. Send files a
 * request under a random id; verify looks that id up, compares the code and trades the request for
 * a custom token. Both log the call first and let a queued scripted answer win over validation, so
 * a scripted send files no request that verify could find.
 */
#include "fakes/cloud_otp_routes.h"

#include <optional>

#include "fakes/fake_cloud.h"

namespace lk::fakes {
namespace {

// Removes the front answer, so each goes out once; nullopt lets the normal path run. Callers hold
// CloudOtpState::mutex, because the queue is shared.
std::optional<HttpResponse> scripted(std::deque<HttpResponse>& queue) {
  if (queue.empty()) return std::nullopt;
  HttpResponse answer = queue.front();
  queue.pop_front();
  return answer;
}

std::string digitsOf(const std::string& text) {
  std::string out;
  for (char c : text)
    if (c >= '0' && c <= '9') out.push_back(c);
  return out;
}

}  // namespace

CloudOtpState& cloudOtp(FakeCloud& cloud) { return cloud.extension<CloudOtpState>(); }

void installCloudOtpRoutes(FakeCloud& cloud) {
  cloud.server().route("POST", "/v1/otp/send", [&cloud](const HttpRequest& req) {
    CloudOtpState& st = cloudOtp(cloud);
    const nlohmann::json body = req.json();
    {
      std::lock_guard lock(st.mutex);
      st.seen.push_back({{"path", req.path}, {"body", body}, {"authorization", req.header("Authorization")}});
      if (auto answer = scripted(st.sendAnswers)) return *answer;
    }
    if (!body.is_object() || !body.contains("purpose") || !body["purpose"].is_string())
      return FakeCloud::error(400, "BAD_REQUEST", "purpose required");
    const std::string purpose = body["purpose"];
    const std::string phone = body.value("phone", "");
    std::string uid;
    if (purpose == "link" || purpose == "reauth") {
      const std::optional<std::string> who = cloud.authenticate(req);
      if (!who) return cloud.authFailure(req);
      uid = *who;
    } else if (purpose != "sign_in") {
      return FakeCloud::error(400, "BAD_REQUEST", "unknown purpose");
    }
    // Only reauth may come without a phone. Punctuation doesn't count: "+1 23" has three digits
    // and is refused.
    if (purpose != "reauth" && digitsOf(phone).size() < 4) return FakeCloud::error(400, "PHONE_NOT_ALLOWED", "phone");
    const std::string id = "otp-" + randomHex(6);
    const std::string digits = digitsOf(phone);
    {
      std::lock_guard lock(st.mutex);
      st.requests[id] = {{"purpose", purpose}, {"phone", phone}, {"uid", uid}};
    }
    // "00" is reached only by a reauth whose phone has fewer than two digits; the other purposes
    // have at least four by now.
    return HttpResponse::json(200, {{"requestId", id},
                                    {"resendAfterSec", 30},
                                    {"last2", digits.size() >= 2 ? digits.substr(digits.size() - 2) : "00"}});
  });
  cloud.server().route("POST", "/v1/otp/verify", [&cloud](const HttpRequest& req) {
    CloudOtpState& st = cloudOtp(cloud);
    const nlohmann::json body = req.json();
    // Held to the end, so two parallel calls can't both redeem one request.
    std::lock_guard lock(st.mutex);
    st.seen.push_back({{"path", req.path}, {"body", body}, {"authorization", req.header("Authorization")}});
    if (auto answer = scripted(st.verifyAnswers)) return *answer;
    if (!body.is_object() || !body.contains("requestId") || !body["requestId"].is_string() || !body.contains("code") ||
        !body["code"].is_string())
      return FakeCloud::error(400, "BAD_REQUEST", "requestId and code required");
    const auto request = st.requests.find(body["requestId"]);
    if (request == st.requests.end() || body["code"] != st.code)
      return FakeCloud::error(400, "OTP_INVALID", "wrong or expired code");
    // A wrong code returned above and left the request usable; the right one spends it, so a
    // repeat gets OTP_INVALID.
    st.requests.erase(request);
    return HttpResponse::json(200, {{"customToken", "custom-" + randomHex(8)}});
  });
}

}  // namespace lk::fakes

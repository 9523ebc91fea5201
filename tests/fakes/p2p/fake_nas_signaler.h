#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fake_signal_service.h"

namespace lk::fakes::p2p {

// The NAS's side of the sealed exchange: it holds the NAS's box key pair, opens
// offers with its secret key and seals answers to the offer's one-time key. Written
// on libsodium directly so it checks the library's formats independently.
class FakeNasSignaler {
public:
  FakeNasSignaler();

  std::string publicKeyBase64() const;

  // Candidates put into answers; only loopback addresses belong here.
  void setAnswerCandidates(std::vector<std::pair<std::string, std::string>> addrKind);
  // Seconds added to the present time for the answer's "sent_at".
  void setSentAtSkew(int64_t seconds);
  void setAnswerSessionId(std::optional<std::string> sid);
  // Called with the offer's session id once it opened (the NAS peer uses it).
  void onSession(std::function<void(const std::string& sessionId)> fn);

  // The offer handler for FakeSignalService.
  std::optional<std::string> handleOffer(const FakeSignalService::Offer& offer);
  void attach(FakeSignalService& service);

  // Plaintext JSON of every offer opened, in arrival order.
  std::vector<std::string> openedOffers() const;
  int failedOffers() const;

private:
  mutable std::mutex mutex_;
  std::vector<uint8_t> pub_, sec_;
  std::vector<std::pair<std::string, std::string>> candidates_;
  int64_t skew_ = 0;
  std::optional<std::string> sidOverride_;
  std::function<void(const std::string&)> onSession_;
  std::vector<std::string> opened_;
  int failed_ = 0;
};

}  // namespace lk::fakes::p2p

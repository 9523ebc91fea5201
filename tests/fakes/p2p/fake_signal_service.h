#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "test_certs.h"

namespace lk::fakes::p2p {

// The cloud's signalling service on 127.0.0.1 over HTTPS (a test CA signs its
// certificate): POST .../v1/signal/<key>/sessions/<sid>/offer, the answer stream
// on the WebSocket .../v1/signal/<key>/ws?role=client&sid=<sid>, and DELETE
// .../v1/signal/<key>/sessions/<sid>.
class FakeSignalService {
public:
  struct Offer {
    std::string key;
    std::string sessionId;
    std::string body;  // the request body as sent
    std::string contentType;
  };
  struct Delete {
    std::string key;
    std::string sessionId;
  };
  // Given an offer, the text message that the answer stream of its session
  // delivers (none: no answer).
  using OfferHandler = std::function<std::optional<std::string>(const Offer&)>;

  explicit FakeSignalService(bool tls = true);
  ~FakeSignalService();

  std::string baseUrl() const;
  // PEM file of the authority that signed the service's certificate.
  std::string caFile() const { return caFile_; }

  void setOfferHandler(OfferHandler h);
  // Status for offer POSTs (0: 201 with the handler's answer queued).
  void setOfferStatus(int status);
  void setDeleteStatus(int status);
  // The next n upgrades are refused with this status.
  void refuseUpgrades(int status, int n);
  // Messages sent on every stream before the answer (e.g. "pong").
  void setPreludeMessages(std::vector<std::string> msgs);
  // Streams close right after the prelude, n times, before one carries the answer.
  void dropStreamsAfterPrelude(int n);
  // Queues a message for a session's stream directly.
  void queueMessage(const std::string& sessionId, const std::string& msg);

  std::vector<Offer> offers() const;
  std::vector<Delete> deletes() const;
  int upgradeAttempts() const;
  std::vector<std::string> clientMessages() const;  // messages the client sent (should be none)

private:
  void acceptLoop();
  void serve(int fd);
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::string caFile_;
  bool tls_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  OfferHandler handler_;
  int offerStatus_ = 0;
  int deleteStatus_ = 0;
  int refuseStatus_ = 0;
  int refuseLeft_ = 0;
  int dropLeft_ = 0;
  int upgrades_ = 0;
  std::vector<std::string> prelude_;
  std::map<std::string, std::vector<std::string>> queued_;
  std::vector<Offer> offers_;
  std::vector<Delete> deletes_;
  std::vector<std::string> clientMessages_;
  bool stopping_ = false;
  std::set<int> openFds_;
  std::vector<std::thread> threads_;
  std::thread acceptThread_;
};

}  // namespace lk::fakes::p2p

#pragma once

// A fake cloud account service: a FakeHttpServer plus a locked state model (users
// with ID tokens, account cards with integer versions, registry members, revocations
// and tombstones). Endpoints are added by install<Area>Routes(FakeCloud&) in the
// cloud_*_routes files; this class gives the state, the ID-token check and the
// card preconditions those routes build on.

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "fakes/fake_http_server.h"
#include "fakes/fake_service.h"
#include "fakes/fake_tokens.h"

namespace lk::fakes {

struct CloudUser {
  std::string uid;
  std::string email;
  std::string displayName;
  std::string phoneNumber;  // E.164; empty: the user has no phone
  bool deleted = false;     // the account was deleted (ACCOUNT_DELETED answers)
};

// The document keeps its key order (the card lists NAS devices in the user's order).
struct AccountCard {
  nlohmann::ordered_json doc = nlohmann::ordered_json::object();
  int64_t version = 0;
};

// Outcome of a card write under preconditions, with the status the endpoint answers.
struct CardWrite {
  int status = 200;  // 200 written, 412 version mismatch, 409 exists (create-only)
  int64_t version = 0;
};

struct CloudState {
  std::map<std::string, CloudUser> users;    // by uid
  TokenBook tokens;                          // typ "id"
  std::map<std::string, AccountCard> cards;  // by uid
  // Registry of each NAS, by registry key.
  std::map<std::string, nlohmann::json> members;  // the answer: {"members": {uid: {role, status, ...}}}
  std::map<std::string, std::map<std::string, nlohmann::json>> revocations;  // key -> id -> record
  std::map<std::string, nlohmann::json> tombstones;
  int64_t idTokenTtlSeconds = 3600;

  // If-Match: the stored version must equal ifMatch; create-only: no card may exist.
  // A successful write stores the doc and bumps the version by one.
  CardWrite writeCard(const std::string& uid, nlohmann::ordered_json doc, std::optional<int64_t> ifMatch,
                      bool createOnly);
};

class FakeCloud : public FakeService<CloudState> {
public:
  struct Options {
    std::string host = "127.0.0.1";
    uint16_t port = 0;
    bool tls = false;
  };

  FakeCloud();
  explicit FakeCloud(Options options);
  ~FakeCloud();

  CloudUser addUser(std::string email, std::string displayName = {}, std::string uid = {});
  std::string issueIdToken(const std::string& uid);
  void expireIdTokens(const std::string& uid = {});

  // The uid of a valid ID token in "Authorization: Bearer".
  std::optional<std::string> authenticate(const HttpRequest& request) const;
  // 401 {"code": "UNAUTHENTICATED"|"TOKEN_EXPIRED"|"ACCOUNT_DELETED", "message"}.
  HttpResponse authFailure(const HttpRequest& request) const;
  using AuthedHandler = std::function<HttpResponse(const HttpRequest&, const std::string& uid)>;
  void routeAuthed(std::string method, std::string pattern, AuthedHandler handler);

  // The cloud's error body: {"code", "message"} plus extra keys.
  static HttpResponse error(int status, std::string code, std::string message = {},
                            nlohmann::json extra = nlohmann::json::object());
};

}  // namespace lk::fakes

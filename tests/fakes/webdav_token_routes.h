#pragma once

// The WebDAV tokens of the fake NAS, with the bearer check: POST /api/v1/webdav-tokens
// {label} mints one for the signed-in user, DELETE /api/v1/webdav-tokens/{id} revokes
// it. Both record what they received (bodies and bearers).

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace lk::fakes {

class FakeNas;

struct WebdavTokenCall {
  std::string bearer;
  std::string userId;
  nlohmann::json body;  // the mint body; null for a delete
  std::string tokenId;  // the id minted or deleted
};

struct FakeWebdavToken {
  std::string userId;
  std::string label;
  std::string token;
};

struct WebdavTokenState {
  std::mutex mutex;
  bool installed = false;
  int next = 1;
  std::map<std::string, FakeWebdavToken> tokens;  // id -> token
  std::vector<WebdavTokenCall> mints;
  std::vector<WebdavTokenCall> deletes;
};

// Idempotent per NAS.
void installWebdavTokenRoutes(FakeNas& nas);

// A read-only WebDAV share under /webdav/ (OPTIONS, PROPFIND, GET) with Basic auth:
// user "larkspen", a minted token as the password. Files are name -> content.
void installWebdavShareRoutes(FakeNas& nas, std::map<std::string, std::string> files);
WebdavTokenState& webdavTokenState(FakeNas& nas);

}  // namespace lk::fakes

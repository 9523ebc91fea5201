/*
 * Mints and revokes per-user tokens, and serves a fixed set of in-memory files over WebDAV to
 * requests whose Basic credentials carry a current token. The two installers meet in the
 * WebdavTokenState held by the NAS: minting adds to its token map and the share searches that map
 * on each PROPFIND and GET, so a deleted token stops working at the next request. The handlers
 * take the state's mutex around their access to it.
 */
#include "fakes/webdav_token_routes.h"

#include <openssl/evp.h>

#include "fakes/fake_nas.h"

namespace lk::fakes {

namespace {

std::string base64(const std::string& text) {
  // Base64 writes four characters for each started group of three bytes: 10 bytes give 4 * (12 /
  // 3) = 16. EVP_EncodeBlock also writes a terminating NUL, which falls on the string's own
  // terminator and is not counted in n.
  std::string out(4 * ((text.size() + 2) / 3), '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

// A null content marks a collection. The pointer keeps that apart from an empty file, which is
// listed with length 0. The href is inserted unescaped, so file names need to be plain enough for
// both XML and a URL.
std::string davEntry(const std::string& href, const std::string* content) {
  std::string props = content ? "<D:resourcetype/><D:getcontentlength>" + std::to_string(content->size()) +
                                    "</D:getcontentlength><D:getcontenttype>text/plain</D:getcontenttype>"
                              : "<D:resourcetype><D:collection/></D:resourcetype>";
  return "<D:response><D:href>" + href + "</D:href><D:propstat><D:prop>" + props +
         "<D:getlastmodified>Sat, 19 Dec 2026 20:00:00 GMT</D:getlastmodified></D:prop>"
         "<D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>";
}

}  // namespace

WebdavTokenState& webdavTokenState(FakeNas& nas) { return nas.extension<WebdavTokenState>(); }

void installWebdavTokenRoutes(FakeNas& nas) {
  WebdavTokenState& st = webdavTokenState(nas);
  {
    // Testing and setting the flag under one lock lets only the first call for a NAS go on to
    // register the routes.
    std::lock_guard lock(st.mutex);
    if (st.installed) return;
    st.installed = true;
  }
  nas.routeAuthed("POST", "/api/v1/webdav-tokens", [&st](const HttpRequest& req, const std::string& userId) {
    // With exceptions turned off, malformed JSON parses to a discarded value, which is not an
    // object and so gets the 400 below. The contains check has to precede body["label"], since a
    // const object must not be indexed by a missing key.
    const nlohmann::json body = nlohmann::json::parse(req.body, nullptr, false);
    if (!body.is_object() || !body.contains("label") || !body["label"].is_string() ||
        body["label"].get<std::string>().empty())
      return HttpResponse::apiError(400, "VALIDATION_LABEL_REQUIRED", "label is required", req.header("X-Request-ID"));
    // Taken after validation, so a rejected request uses up no number and is not recorded in
    // mints.
    std::lock_guard lock(st.mutex);
    const int n = st.next++;
    const std::string id = "wt-" + std::to_string(n);
    // Tokens are predictable: the first mint, for user u1, gets id wt-1 and token
    // webdav-secret-1-u1.
    const std::string token = "webdav-secret-" + std::to_string(n) + "-" + userId;
    st.tokens[id] = {userId, body["label"].get<std::string>(), token};
    st.mints.push_back({req.bearerToken(), userId, body, id});
    return HttpResponse::json(201, {{"id", id}, {"token", token}, {"label", body["label"]}});
  });
  nas.routeAuthed("DELETE", "/api/v1/webdav-tokens/{id}", [&st](const HttpRequest& req, const std::string& userId) {
    const std::string id = req.params.at("id");
    std::lock_guard lock(st.mutex);
    // Recorded before the lookup, so deletes that end in 404 show up as well.
    st.deletes.push_back({req.bearerToken(), userId, nullptr, id});
    const auto found = st.tokens.find(id);
    // Another user's token gets the same answer as an unknown id, and stays in place.
    if (found == st.tokens.end() || found->second.userId != userId)
      return HttpResponse::apiError(404, "NOT_FOUND_WEBDAV_TOKEN", "No such token", req.header("X-Request-ID"));
    st.tokens.erase(found);
    return HttpResponse::empty(204);
  });
}

void installWebdavShareRoutes(FakeNas& nas, std::map<std::string, std::string> files) {
  WebdavTokenState& st = webdavTokenState(nas);
  auto authorised = [&st](const HttpRequest& req) {
    std::lock_guard lock(st.mutex);
    // The expected header is rebuilt for each token and compared whole, so the user name and the
    // exact spelling of "Basic" count too.
    for (const auto& [id, token] : st.tokens) {
      if (req.header("Authorization") == "Basic " + base64("larkspen:" + token.token)) return true;
    }
    return false;
  };
  auto challenge = [] {
    HttpResponse response = HttpResponse::empty(401);
    response.headers.push_back({"WWW-Authenticate", "Basic realm=\"webdav\""});
    return response;
  };
  // Answered without credentials, unlike the other two methods, so a client can discover WebDAV
  // support before it signs in.
  nas.server().route("OPTIONS", "/webdav/{rest*}", [](const HttpRequest&) {
    HttpResponse response = HttpResponse::empty(200);
    response.headers.push_back({"DAV", "1"});
    response.headers.push_back({"Allow", "OPTIONS, GET, HEAD, PROPFIND"});
    return response;
  });
  nas.server().route("PROPFIND", "/webdav/{rest*}", [authorised, challenge, files](const HttpRequest& req) {
    if (!authorised(req)) return challenge();
    const std::string rest = req.params.at("rest");
    std::string body;
    if (rest.empty()) {
      body = davEntry("/webdav/", nullptr);
      // Any Depth but "0", a missing one included, lists the files. The share is flat, so "1" and
      // "infinity" come to the same.
      if (req.header("Depth") != "0") {
        for (const auto& [name, content] : files) body += davEntry("/webdav/" + name, &content);
      }
    } else if (const auto file = files.find(rest); file != files.end()) {
      body = davEntry("/webdav/" + rest, &file->second);
    } else {
      return HttpResponse::empty(404);
    }
    return HttpResponse::text(
        207, R"(<?xml version="1.0" encoding="utf-8"?><D:multistatus xmlns:D="DAV:">)" + body + "</D:multistatus>",
        "application/xml; charset=utf-8");
  });
  nas.server().route("GET", "/webdav/{rest*}", [authorised, challenge, files](const HttpRequest& req) {
    if (!authorised(req)) return challenge();
    // The root has an empty rest, which names no file, so a GET on it normally ends in 404.
    const auto file = files.find(req.params.at("rest"));
    if (file == files.end()) return HttpResponse::empty(404);
    return HttpResponse::text(200, file->second);
  });
}

}  // namespace lk::fakes

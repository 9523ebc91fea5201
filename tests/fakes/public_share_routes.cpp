/*
 * Simulates public links to a file or folder, answering from the sharing state that the owner's
 * routes also use. A request passes through withLink, which finds the link, checks its expiry and,
 * where the route asks for it, the share pass; the route's own code then runs on a copy of the
 * link. Unlocking with the right password issues a pass, which later requests send as the st query
 * value. Passes, wrong tries and paging rules sit in PublicState behind its own mutex, separate
 * from the sharing state's.
 */
#include "fakes/public_share_routes.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <utility>

#include "fakes/fake_nas.h"
#include "fakes/sharing_routes.h"

namespace lk::fakes {
namespace {

using json = nlohmann::json;

struct Pass {
  std::string token;  // the link's
  int64_t expiresAt = 0;
};

struct PublicState {
  std::mutex mutex;
  bool installed = false;
  // Keyed by the pass text. Timed-out passes stay in the map, so a reader must compare expiresAt
  // itself.
  std::map<std::string, Pass> passes;
  std::map<std::string, int> wrongPasswords;  // link token -> wrong tries in a row
  int64_t pageSize = 50;
  // The sort of a request that names none, and the most rows a folder may have to be
  // sorted by capture time (larger ones answer "name").
  std::string defaultSort = "name";
  int64_t capturedLimit = 1000;
  // The most pictures a web-size archive may hold.
  int64_t webArchiveLimit = 1000;
};

PublicState& publicState(FakeNas& nas) { return nas.extension<PublicState>(); }

HttpResponse refuse(int status, const std::string& code, const std::string& message) {
  return HttpResponse::apiError(status, code, message);
}

std::string iso(int64_t seconds) {
  return isoTimestamp(std::chrono::system_clock::time_point(std::chrono::seconds(seconds)));
}

// The link of the request's token, or the refusal it gets. Call with the sharing lock held.
const FakePublicShare* findLink(SharingState& st, const std::string& token) {
  // The pointer leads into st.links, so it is good only while the lock is held; withLink copies
  // the link before letting go.
  for (const FakePublicShare& s : st.links)
    if (s.token == token && !s.revoked) return &s;
  return nullptr;
}

// A link without an expiry never expires, and one whose expiry text equals the present is still
// live. A pass is stricter: it is dead once its expiry second is reached.
bool expired(const FakePublicShare& s, FakeNas& nas) {
  return s.expiresAt && *s.expiresAt < iso(nas.now());  // ISO texts of one form compare as times
}

// Whether the request may see a password link's files: none needed, or a live pass.
std::optional<HttpResponse> passRefusal(FakeNas& nas, const FakePublicShare& s, const HttpRequest& req) {
  if (s.password.empty()) return std::nullopt;
  const auto st = req.queryValue("st");
  if (!st || st->empty()) return refuse(401, "AUTH_PASSWORD_REQUIRED", "This link needs its password");
  PublicState& ps = publicState(nas);
  std::lock_guard lock(ps.mutex);
  const auto it = ps.passes.find(*st);
  // A pass counts only for the link that issued it, so one obtained from another link is refused
  // like an unknown one.
  if (it == ps.passes.end() || it->second.token != s.token || it->second.expiresAt <= nas.now())
    return refuse(401, "AUTH_SHARE_TOKEN_INVALID", "Your access to this link has timed out");
  return std::nullopt;
}

json metaJson(FakeNas& nas, const FakePublicShare& s, const std::optional<Pass>& pass, const std::string& passText) {
  SharingState& st = sharingState(nas);
  // True only while a password is set and no accepted pass came, so the same link reports false
  // once unlocked.
  json meta = {{"requires_password", !s.password.empty() && !pass}};
  const FakeSharedFile& f = s.file;
  meta["file"] = {{"name", s.isDir ? s.fileName : f.name},
                  {"size_bytes", s.isDir ? 0 : static_cast<int64_t>(f.content.size())},
                  {"mime_type", s.isDir ? "inode/directory" : f.mimeType},
                  {"is_dir", s.isDir}};
  json share = {{"expires_at", s.expiresAt ? json(*s.expiresAt) : json(nullptr)},
                {"download_count", s.downloadCount},
                {"permission", s.permission},
                {"watermark", s.watermark}};
  if (s.downloadLimit) share["download_limit"] = *s.downloadLimit;
  if (s.photoSize) share["photo_size"] = *s.photoSize;
  meta["share"] = share;
  if (s.showBranding) meta["branding"] = {{"studio_name", st.studioName}, {"has_logo", !st.logoPng.empty()}};
  meta["viewable"] = s.isDir ? "album" : f.viewable;
  meta["can_download"] = s.permission == "download";
  if (pass) {
    // The text is echoed with the pass's stored expiry; asking for the metadata does not extend
    // it.
    meta["share_token"] = passText;
    meta["share_token_expires_at"] = iso(pass->expiresAt);
  }
  return meta;
}

// "bytes=a-b" or "bytes=a-" of a body of that size; none for anything else.
std::optional<std::pair<size_t, size_t>> rangeOf(const std::string& header, size_t size) {
  // With a body of 10 bytes, "bytes=2-5" gives (2, 5), "bytes=4-" gives (4, 9) and "bytes=8-20" is
  // cut to (8, 9). "bytes=10-" gives none because it starts past the last byte, and an empty body
  // has no valid range at all.
  if (header.rfind("bytes=", 0) != 0 || size == 0) return std::nullopt;
  const std::string bounds = header.substr(6);
  const auto dash = bounds.find('-');
  // A leading dash, as in "bytes=-3", asks for the last bytes; that form is not supported and
  // gives none.
  if (dash == std::string::npos || dash == 0) return std::nullopt;
  try {
    const size_t first = std::stoull(bounds.substr(0, dash));
    size_t last = dash + 1 < bounds.size() ? std::stoull(bounds.substr(dash + 1)) : size - 1;
    if (first >= size || last < first) return std::nullopt;
    last = std::min(last, size - 1);
    return std::make_pair(first, last);
  } catch (const std::exception&) {
    // std::stoull throws on text without leading digits and on numbers too large for it; both end
    // here as no range.
    return std::nullopt;
  }
}

HttpResponse bytesAnswer(const HttpRequest& req, const std::string& bytes, const std::string& mime) {
  const std::string range = req.header("Range");
  if (!range.empty()) {
    const auto span = rangeOf(range, bytes.size());
    if (!span) return HttpResponse::text(416, "", mime);
    // Both ends are inclusive, hence the + 1: the span (2, 5) of 10 bytes sends 4 bytes with
    // "bytes 2-5/10".
    HttpResponse answer = HttpResponse::text(206, bytes.substr(span->first, span->second - span->first + 1), mime);
    answer.withHeader("Content-Range", "bytes " + std::to_string(span->first) + "-" + std::to_string(span->second) +
                                           "/" + std::to_string(bytes.size()));
    return answer;
  }
  return HttpResponse::text(200, bytes, mime);
}

// Runs fn(link) for a live link the request may see, else answers the refusal.
template <typename F>
HttpResponse withLink(FakeNas& nas, const HttpRequest& req, bool needsPass, F&& fn) {
  SharingState& st = sharingState(nas);
  // fn gets a copy and runs after the lock is released. The content and logo handlers take the
  // same mutex inside fn, and std::mutex cannot be locked twice by one thread. The price is that
  // fn does not see later changes to the link, and writing to its argument would not reach the
  // shared state.
  FakePublicShare link;
  {
    std::lock_guard lock(st.mutex);
    const FakePublicShare* found = findLink(st, req.params.at("token"));
    if (!found) return refuse(404, "NOT_FOUND_SHARE", "This link does not exist");
    link = *found;
  }
  // The order of checks decides the answer: a link that is both expired and locked by a password
  // gives 410, not 401.
  if (expired(link, nas)) return refuse(410, "GONE_EXPIRED", "This link has expired");
  if (needsPass) {
    if (auto refusal = passRefusal(nas, link, req)) return *refusal;
  }
  return fn(link);
}

// The result points into s, so it must not outlive the link passed in.
const FakeSharedFile* itemOf(const FakePublicShare& s, const std::string& id) {
  for (const FakeSharedFile& f : s.items)
    if (f.id == id) return &f;
  return nullptr;
}

}  // namespace

void setAlbumPageSize(FakeNas& nas, int64_t size) {
  PublicState& ps = publicState(nas);
  std::lock_guard lock(ps.mutex);
  ps.pageSize = size;
}

void setAlbumSortRules(FakeNas& nas, std::string defaultSort, int64_t capturedLimit) {
  PublicState& ps = publicState(nas);
  std::lock_guard lock(ps.mutex);
  ps.defaultSort = std::move(defaultSort);
  ps.capturedLimit = capturedLimit;
}

void setAlbumWebArchiveLimit(FakeNas& nas, int64_t pictures) {
  PublicState& ps = publicState(nas);
  std::lock_guard lock(ps.mutex);
  ps.webArchiveLimit = pictures;
}

void installPublicShareRoutes(FakeNas& nas) {
  // This runs before the flag below is tested, so it happens on every call and relies on that
  // installer tolerating repeats.
  installSharingRoutes(nas);
  PublicState& ps = publicState(nas);
  {
    std::lock_guard lock(ps.mutex);
    if (ps.installed) return;
    ps.installed = true;
  }
  FakeHttpServer& server = nas.server();
  server.route("GET", "/api/v1/shares/{token}", [&nas, &ps](const HttpRequest& req) {
    // No pass is demanded here, because a client needs this answer to learn that a password is
    // required. An unknown or timed-out st is not refused either; it just leaves pass empty.
    return withLink(nas, req, false, [&](const FakePublicShare& s) {
      std::optional<Pass> pass;
      const auto st = req.queryValue("st");
      if (st) {
        std::lock_guard lock(ps.mutex);
        const auto it = ps.passes.find(*st);
        if (it != ps.passes.end() && it->second.token == s.token && it->second.expiresAt > nas.now()) pass = it->second;
      }
      return HttpResponse::json(200, metaJson(nas, s, pass, st.value_or("")));
    });
  });
  server.route("POST", "/api/v1/shares/{token}/unlock", [&nas, &ps](const HttpRequest& req) {
    return withLink(nas, req, false, [&](const FakePublicShare& s) {
      const json body = req.json();
      if (!body.is_object() || !body.contains("password") || !body["password"].is_string())
        return refuse(400, "VALIDATION_MISSING_FIELD", "password is required");
      // The lock is held from reading the counter to storing the pass, so simultaneous tries are
      // counted one after another.
      std::lock_guard lock(ps.mutex);
      int& wrong = ps.wrongPasswords[s.token];
      // Tries one to four answer 403 and the fifth 429. From then on even the right password stops
      // here, before the reset below can be reached.
      if (wrong >= 5) return refuse(429, "RATE_LIMIT_SHARE_LOCKED_OUT", "Too many wrong passwords");
      if (body["password"] != s.password) {
        ++wrong;
        if (wrong >= 5) return refuse(429, "RATE_LIMIT_SHARE_LOCKED_OUT", "Too many wrong passwords");
        return refuse(403, "PERMISSION_SHARE_PASSWORD_WRONG", "That password is not right");
      }
      wrong = 0;
      // Unlocking at second 1000 with a lifetime of 600 gives 1600, and the pass is accepted
      // through second 1599.
      const Pass pass{s.token, nas.now() + s.unlockTtlSeconds};
      const std::string text = "sp-" + randomHex(16);
      // Each unlock adds a pass; earlier ones for the link keep working until their own expiry.
      ps.passes[text] = pass;
      return HttpResponse::json(200, metaJson(nas, s, pass, text));
    });
  });
  server.route("GET", "/api/v1/shares/{token}/items", [&nas, &ps](const HttpRequest& req) {
    return withLink(nas, req, true, [&](const FakePublicShare& s) {
      if (!s.isDir) return refuse(400, "VALIDATION_NOT_ALBUM", "This link is not a folder");
      // An empty parent selects the link's top level, whose items have an empty parentId.
      const std::string parent = req.queryValue("parent").value_or("");
      std::string sort;
      int64_t pageSize = 0;
      int64_t capturedLimit = 0;
      {
        // The rules are copied under one lock, so a setter running meanwhile cannot mix old and
        // new values within a page.
        std::lock_guard lock(ps.mutex);
        pageSize = ps.pageSize;
        sort = req.queryValue("sort").value_or(ps.defaultSort);
        capturedLimit = ps.capturedLimit;
      }
      std::vector<FakeSharedFile> rows;
      for (const FakeSharedFile& f : s.items)
        if (f.parentId == parent) rows.push_back(f);
      // With a limit of 1000, a folder of 1000 rows is still sorted by capture time and one of
      // 1001 falls back to name. The reply's sort field tells the client which order it got.
      if (sort == "captured" && static_cast<int64_t>(rows.size()) > capturedLimit) sort = "name";
      // Stability keeps rows with equal keys in the link's own order, so consecutive pages neither
      // repeat nor skip them while the items stay unchanged.
      std::stable_sort(rows.begin(), rows.end(), [&](const FakeSharedFile& a, const FakeSharedFile& b) {
        if (sort == "captured") return a.capturedAt < b.capturedAt;
        return sort == "-name" ? a.name > b.name : a.name < b.name;
      });
      int64_t offset = 0;
      try {
        // A negative offset becomes 0, and text that does not start with a number throws and is
        // answered with 400. An offset past the end gives an empty page.
        offset = std::max<int64_t>(0, std::stoll(req.queryValue("offset").value_or("0")));
      } catch (const std::exception&) {
        return refuse(400, "VALIDATION_BAD_FIELD", "offset must be a number");
      }
      json items = json::array();
      for (int64_t i = offset; i < static_cast<int64_t>(rows.size()) && i < offset + pageSize; ++i) {
        const FakeSharedFile& f = rows[static_cast<size_t>(i)];
        items.push_back({{"id", f.id},
                         {"name", f.name},
                         {"is_dir", f.isDir},
                         {"mime_type", f.mimeType},
                         {"size_bytes", static_cast<int64_t>(f.content.size())},
                         {"thumb", f.thumb},
                         {"web", f.web},
                         {"viewable", f.viewable}});
      }
      json folder = {{"id", parent.empty() ? s.fileId : parent}, {"name", s.fileName}};
      if (!parent.empty()) folder["parent_id"] = s.fileId;
      // An unrecognised sort was ordered by name above, so it is reported as "name" too.
      const std::string applied = sort == "-name" || sort == "captured" ? sort : "name";
      json page = {{"folder", folder}, {"items", items}, {"sort", applied}};
      // For 120 rows and pages of 50, offsets 0 and 50 give 50 and 100 as the next, and offset 100
      // gives null. With exactly 100 rows, offset 50 already gives null, so no empty last page
      // follows.
      page["next_offset"] =
          offset + pageSize < static_cast<int64_t>(rows.size()) ? json(offset + pageSize) : json(nullptr);
      return HttpResponse::json(200, page);
    });
  });
  server.route("GET", "/api/v1/shares/{token}/archive", [&nas, &ps](const HttpRequest& req) {
    return withLink(nas, req, true, [&](const FakePublicShare& s) {
      const std::string parent = req.queryValue("parent").value_or("");
      // Comparing against an optional makes a missing size simply unequal, with no separate test
      // for absence.
      const bool web = req.queryValue("size") == std::optional<std::string>("web");
      int64_t pictures = 0;
      std::string archive;
      // Only files directly in the chosen folder are taken, not those in subfolders; a web-size
      // request also leaves out files without a web copy.
      for (const FakeSharedFile& f : s.items)
        if (f.parentId == parent && !f.isDir && (!web || f.web)) {
          ++pictures;
          // The body is a plain list of names, one per line, despite the zip type, so a test can
          // read off what was included.
          archive += f.name + "\n";
        }
      if (req.queryValue("check") == std::optional<std::string>("1")) {
        std::lock_guard lock(ps.mutex);
        // An empty selection is not ok either: with a limit of 1000, counts from 1 to 1000 pass.
        return HttpResponse::json(200,
                                  {{"ok", pictures > 0 && pictures <= ps.webArchiveLimit}, {"pictures", pictures}});
      }
      return HttpResponse::text(200, archive, "application/zip");
    });
  });
  // Shared by the four content and web routes, each of which copies it, since this local is gone
  // once installation returns.
  const auto content = [&nas](const HttpRequest& req, bool webCopy) {
    return withLink(nas, req, true, [&](const FakePublicShare& s) {
      const FakeSharedFile* f = &s.file;
      // Only the item routes carry an id; without one, the link's single file is meant.
      if (req.params.count("id")) f = itemOf(s, req.params.at("id"));
      if (!f || f->isDir) return refuse(404, "NOT_FOUND_FILE", "No such file in this link");
      // Web copies are answered before the permission test below, so a preview-only link can still
      // show them.
      if (webCopy) {
        if (!f->web) return refuse(404, "NOT_FOUND_WEB_COPY", "This file has no web copy");
        if (!f->webBytes.empty()) return bytesAnswer(req, f->webBytes, "image/png");
        return bytesAnswer(req, "web:" + f->content, "image/jpeg");
      }
      if (s.permission == "preview") return refuse(403, "PERMISSION_NO_DOWNLOAD", "This link shows previews only");
      // Only requests without a Range header are checked against the limit and counted, so
      // fetching a file in pieces uses up no downloads.
      if (req.header("Range").empty()) {
        SharingState& st = sharingState(nas);
        std::lock_guard lock(st.mutex);
        // The count must go to the live link, found again by token, because s is a copy. With a
        // limit of 2, the first two downloads raise it to 2 and the third is refused with 410.
        for (FakePublicShare& live : st.links)
          if (live.token == s.token) {
            if (live.downloadLimit && live.downloadCount >= *live.downloadLimit)
              return refuse(410, "GONE_DOWNLOAD_LIMIT", "This link has no downloads left");
            ++live.downloadCount;
          }
      }
      return bytesAnswer(req, f->content, f->mimeType);
    });
  };
  server.route("GET", "/api/v1/shares/{token}/content",
               [content](const HttpRequest& req) { return content(req, false); });
  server.route("GET", "/api/v1/shares/{token}/web", [content](const HttpRequest& req) { return content(req, true); });
  server.route("GET", "/api/v1/shares/{token}/items/{id}/content",
               [content](const HttpRequest& req) { return content(req, false); });
  server.route("GET", "/api/v1/shares/{token}/items/{id}/web",
               [content](const HttpRequest& req) { return content(req, true); });
  server.route("GET", "/api/v1/shares/{token}/items/{id}/thumbnail", [&nas](const HttpRequest& req) {
    return withLink(nas, req, true, [&](const FakePublicShare& s) {
      const FakeSharedFile* f = itemOf(s, req.params.at("id"));
      if (!f || !f->thumb) return refuse(404, "NOT_FOUND_THUMBNAIL", "No thumbnail");
      if (!f->thumbnailBytes.empty()) return HttpResponse::text(200, f->thumbnailBytes, "image/png");
      // The made-up body names the size and item, for example "thumb:200:a1" for item a1 when no
      // size was asked, so a test can tell which thumbnail it received.
      return HttpResponse::text(200, "thumb:" + req.queryValue("size").value_or("200") + ":" + f->id, "image/jpeg");
    });
  });
  server.route("GET", "/api/v1/shares/{token}/branding/logo", [&nas](const HttpRequest& req) {
    // The logo needs no pass, so it can be shown before a password link is unlocked.
    return withLink(nas, req, false, [&](const FakePublicShare&) {
      SharingState& st = sharingState(nas);
      std::lock_guard lock(st.mutex);
      if (st.logoPng.empty()) return refuse(404, "NOT_FOUND_LOGO", "No logo");
      return HttpResponse::text(200, st.logoPng, "image/png");
    });
  });
}

}  // namespace lk::fakes

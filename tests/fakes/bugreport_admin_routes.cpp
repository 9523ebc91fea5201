/*
 * Adds the administrator's side of bug reports to a fake NAS: a paged list, a detail view, status
 * changes, and downloads of logs and attachments. The reports belong to NasBugReportState; this
 * code reads them and writes only their status. Its own state adds the backend logs that tests
 * plant, and both are guarded by the one mutex in NasBugReportState. A request passes the
 * administrator check in guarded, then the handler takes that mutex and builds its answer while
 * holding it, because it works with pointers and references into the stored records.
 */
#include "fakes/bugreport_admin_routes.h"

#include <algorithm>

#include "fakes/bugreport_routes.h"
#include "fakes/fake_nas.h"

namespace lk::fakes {

namespace {

using Json = nlohmann::ordered_json;

// Has no mutex of its own: backendLogs is shared with the route handlers, so it too is touched
// only under NasBugReportState's mutex.
struct BugReportAdminState {
  bool installed = false;  // under NasBugReportState's mutex
  std::map<std::string, std::string> backendLogs;
};

BugReportAdminState& adminState(FakeNas& nas) { return nas.extension<BugReportAdminState>(); }

// Null stands for an absent key and for a report that is no object, so callers need just a type
// check to choose their fallback.
Json reportValue(const NasBugReportRecord& record, const char* key) {
  if (record.report.is_object() && record.report.contains(key)) return record.report.at(key);
  return Json();
}

std::string textOf(const Json& value) { return value.is_string() ? value.get<std::string>() : std::string(); }

// The attachment parts in their index order ("attachment0", ...).
std::vector<const FormPart*> attachmentsOf(const NasBugReportRecord& record) {
  std::vector<const FormPart*> out;
  // Stops at the first missing number: with attachment0 and attachment2 only the first is
  // returned. The pointers lead into the record, so the caller must hold the reports' mutex while
  // using them.
  for (size_t i = 0;; ++i) {
    const FormPart* part = record.part("attachment" + std::to_string(i));
    if (!part) return out;
    out.push_back(part);
  }
}

Json summaryJson(const NasBugReportRecord& record, bool hasBackendLog) {
  Json row = Json::object();
  row["id"] = record.id;
  row["created_at"] = record.createdAt;
  row["status"] = record.status;
  row["description"] = textOf(reportValue(record, "description"));
  row["app_version"] = textOf(reportValue(record, "app_version"));
  row["platform"] = textOf(reportValue(record, "platform"));
  row["route"] = textOf(reportValue(record, "route"));
  row["user_id"] = record.userId;
  row["has_logs"] = record.part("logs") != nullptr;
  row["has_backend_log"] = hasBackendLog;
  return row;
}

Json detailJson(const NasBugReportRecord& record, bool hasBackendLog) {
  Json row = summaryJson(record, hasBackendLog);
  row["app_build"] = textOf(reportValue(record, "app_build"));
  const Json contact = reportValue(record, "contact");
  // Null rather than an empty text when no contact was given, unlike the textOf fields.
  row["contact"] = contact.is_string() ? contact : Json();
  const Json signalMap = reportValue(record, "signals");
  row["signals"] = signalMap.is_object() ? signalMap : Json::object();
  const Json crumbs = reportValue(record, "breadcrumbs");
  row["breadcrumbs"] = crumbs.is_array() ? crumbs : Json::array();
  row["firebase_doc_id"] = textOf(reportValue(record, "firebase_doc_id"));
  const Json kinds = reportValue(record, "attachment_kinds");
  Json attachments = Json::array();
  const std::vector<const FormPart*> parts = attachmentsOf(record);
  for (size_t i = 0; i < parts.size(); ++i) {
    Json meta = Json::object();
    // The same number that names the part, so a client can put it in the attachments route.
    meta["ordinal"] = i;
    // Kinds are matched by position and may be too few: with one kind, video, and two parts, the
    // second part is listed as image.
    meta["kind"] = kinds.is_array() && i < kinds.size() && kinds[i].is_string() ? kinds[i] : Json("image");
    meta["mime"] = parts[i]->contentType.empty() ? "application/octet-stream" : parts[i]->contentType;
    meta["size_bytes"] = parts[i]->content.size();
    attachments.push_back(std::move(meta));
  }
  row["attachments"] = std::move(attachments);
  return row;
}

HttpResponse notFound() { return HttpResponse::apiError(404, "NOT_FOUND_BUG_REPORT", "No such bug report"); }

bool isAdmin(FakeNas& nas, const std::string& userId) {
  bool admin = false;
  nas.withState([&](NasState& state) {
    const NasUser* user = state.user(userId);
    admin = user && (user->role == "owner" || user->role == "admin");
  });
  return admin;
}

}  // namespace

void setBugReportBackendLog(FakeNas& nas, const std::string& id, std::string bytes) {
  NasBugReportState& st = nasBugReports(nas);
  std::lock_guard lock(st.mutex);
  // The id need not belong to a stored report; the logs route looks it up in this map alone.
  adminState(nas).backendLogs[id] = std::move(bytes);
}

void installBugReportAdminRoutes(FakeNas& nas) {
  installBugReportRoutes(nas);
  NasBugReportState& st = nasBugReports(nas);
  BugReportAdminState& admin = adminState(nas);
  {
    std::lock_guard lock(st.mutex);
    if (admin.installed) return;
    admin.installed = true;
  }
  const std::string base = "/api/v1/admin/bugreports";
  // The admin check first, then the handler under the reports' lock.
  auto guarded = [&nas](auto handler) {
    // Takes no lock itself. isAdmin reads the NAS state before the handler locks the reports, so
    // the two are not held together; each handler must lock st.mutex on its own.
    return [&nas, handler](const HttpRequest& req, const std::string& userId) {
      if (!isAdmin(nas, userId)) return HttpResponse::apiError(403, "AUTH_FORBIDDEN", "Administrators only");
      return handler(req);
    };
  };
  nas.routeAuthed("GET", base, guarded([&st, &admin](const HttpRequest& req) {
                    const std::optional<std::string> status = req.queryValue("status");
                    size_t limit = 25;
                    size_t offset = 0;
                    try {
                      // A limit of 0 becomes 1 and 500 becomes 100. Text without a leading number
                      // makes stoul throw, which the catch below answers with 400.
                      limit = std::clamp<size_t>(std::stoul(req.queryValue("limit").value_or("25")), 1, 100);
                      const std::string cursor = req.queryValue("cursor").value_or("");
                      if (!cursor.empty()) {
                        if (cursor[0] != 'o')
                          return HttpResponse::apiError(400, "VALIDATION_BAD_CURSOR", "Unknown cursor");
                        // The cursor is o plus a position, so o25 starts at the 26th match. A bare
                        // o leaves an empty text, on which stoul throws.
                        offset = std::stoul(cursor.substr(1));
                      }
                    } catch (const std::exception&) {
                      return HttpResponse::apiError(400, "VALIDATION_BAD_QUERY", "Bad paging parameters");
                    }
                    std::lock_guard lock(st.mutex);
                    std::vector<const NasBugReportRecord*> matching;
                    // Walks from the last stored report back. A status that no report has gives an
                    // empty page, not an error.
                    for (auto it = st.reports.rbegin(); it != st.reports.rend(); ++it)
                      if (!status || it->status == *status) matching.push_back(&*it);
                    Json reports = Json::array();
                    for (size_t i = offset; i < matching.size() && reports.size() < limit; ++i)
                      reports.push_back(summaryJson(*matching[i], admin.backendLogs.count(matching[i]->id) > 0));
                    // Taken before reports is moved from. With 60 matches and a limit of 25 the
                    // cursors run o25, o50 and then empty, since the third page ends at 60. An
                    // offset past the end also gives an empty page and an empty cursor.
                    const size_t end = offset + reports.size();
                    Json page = Json::object();
                    page["reports"] = std::move(reports);
                    page["next_cursor"] = end < matching.size() ? "o" + std::to_string(end) : "";
                    return HttpResponse::json(200, page);
                  }));
  nas.routeAuthed("GET", base + "/{id}", guarded([&st, &admin](const HttpRequest& req) {
                    std::lock_guard lock(st.mutex);
                    for (const NasBugReportRecord& record : st.reports)
                      if (record.id == req.params.at("id"))
                        return HttpResponse::json(200, detailJson(record, admin.backendLogs.count(record.id) > 0));
                    return notFound();
                  }));
  nas.routeAuthed("PATCH", base + "/{id}", guarded([&st, &admin](const HttpRequest& req) {
                    const Json body = Json::parse(req.body, nullptr, false);
                    // Unparseable bodies are not objects, so they end as an empty status and get
                    // the 400 below; other keys in the body are ignored.
                    const std::string status = body.is_object() ? textOf(body.value("status", Json())) : std::string();
                    if (status != "open" && status != "acknowledged" && status != "closed")
                      return HttpResponse::apiError(400, "VALIDATION_BAD_STATUS", "Unknown status");
                    std::lock_guard lock(st.mutex);
                    for (NasBugReportRecord& record : st.reports) {
                      if (record.id != req.params.at("id")) continue;
                      record.status = status;
                      return HttpResponse::json(200, detailJson(record, admin.backendLogs.count(record.id) > 0));
                    }
                    return notFound();
                  }));
  nas.routeAuthed("GET", base + "/{id}/logs", guarded([&st, &admin](const HttpRequest& req) {
                    const std::string which = req.queryValue("which").value_or("");
                    std::lock_guard lock(st.mutex);
                    if (which == "backend") {
                      const auto found = admin.backendLogs.find(req.params.at("id"));
                      if (found == admin.backendLogs.end()) return notFound();
                      return HttpResponse::text(200, found->second, "application/gzip");
                    }
                    if (which != "frontend")
                      return HttpResponse::apiError(400, "VALIDATION_BAD_QUERY", "Unknown log kind");
                    for (const NasBugReportRecord& record : st.reports) {
                      if (record.id != req.params.at("id")) continue;
                      const FormPart* logs = record.part("logs");
                      // A report sent without logs answers the same 404 as an unknown id.
                      if (!logs) return notFound();
                      return HttpResponse::text(200, logs->content, "application/gzip");
                    }
                    return notFound();
                  }));
  nas.routeAuthed("GET", base + "/{id}/attachments/{ordinal}", guarded([&st](const HttpRequest& req) {
                    std::lock_guard lock(st.mutex);
                    for (const NasBugReportRecord& record : st.reports) {
                      if (record.id != req.params.at("id")) continue;
                      // The ordinal is used as text and not parsed, so 0 looks for attachment0,
                      // and a number beyond the last attachment ends in the 404 below.
                      const FormPart* part = record.part("attachment" + req.params.at("ordinal"));
                      if (!part) return notFound();
                      return HttpResponse::text(
                          200, part->content,
                          part->contentType.empty() ? "application/octet-stream" : part->contentType);
                    }
                    return notFound();
                  }));
}

}  // namespace lk::fakes

#pragma once

// The administrators' view of the bug reports the NAS keeps (the reports uploaded to
// POST /api/v1/bugreports, bugreport_routes.h). Owners and admins only (403 else):
//   GET   /api/v1/admin/bugreports?status=&limit=&cursor=   {"reports": [...], "next_cursor": ""}
//         newest first; the cursor is opaque ("o" + offset)
//   GET   /api/v1/admin/bugreports/{id}                     the detail
//   PATCH /api/v1/admin/bugreports/{id}  {"status": ...}     the detail after the change
//   GET   /api/v1/admin/bugreports/{id}/logs?which=frontend|backend   the gzip bundle
//   GET   /api/v1/admin/bugreports/{id}/attachments/{ordinal}         the file
// 404 NOT_FOUND_BUG_REPORT for an unknown id, ordinal or missing log.

#include <map>
#include <string>

namespace lk::fakes {

class FakeNas;

// Idempotent per NAS; installs the upload route too.
void installBugReportAdminRoutes(FakeNas& nas);
// The NAS's own log for a report (has_backend_log), as bytes.
void setBugReportBackendLog(FakeNas& nas, const std::string& id, std::string bytes);

}  // namespace lk::fakes

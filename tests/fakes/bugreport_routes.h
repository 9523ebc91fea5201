#pragma once

// Bug reports at the fakes.
// NAS (bearer check):
//   POST /api/v1/bugreports   multipart/form-data: "report" (the envelope JSON),
//                             "attachment0"..., "logs"; 201 {"id": "br-N"}; 400 for a
//                             body that is no form or has no "report" object
// Cloud (ID-token check), idempotent by report id and part:
//   PUT /v1/bug-reports/{id}               the report document (JSON object)
//   PUT /v1/bug-reports/{id}/parts/{part}  an attachment ("0", "1", ...) or "logs"
// Faults per path through the servers' own fault table.

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/fake_http_server.h"

namespace lk::fakes {

class FakeNas;
class FakeCloud;

// One part of a multipart/form-data body.
struct FormPart {
  std::string name;
  std::optional<std::string> fileName;  // as sent, quotes removed, nothing decoded
  std::string contentType;              // empty when the part has none
  HeaderList headers;
  std::string content;
};

// The parts of a multipart/form-data body; none when the content type has no
// boundary or the body does not follow it.
std::optional<std::vector<FormPart>> parseMultipartForm(const std::string& contentType, const std::string& body);

// A report as the NAS keeps it.
struct NasBugReportRecord {
  std::string id;  // the NAS's own ("br-1", ...)
  std::string userId;
  std::string createdAt;
  std::string status = "open";
  nlohmann::ordered_json report;  // the "report" field
  std::vector<FormPart> parts;    // every part, in arrival order
  std::string contentType;
  std::string body;  // the request body as it arrived
  const FormPart* part(const std::string& name) const;
};

struct NasBugReportState {
  std::mutex mutex;
  bool installed = false;
  std::vector<NasBugReportRecord> reports;
  int next = 1;
};

// Idempotent per NAS.
void installBugReportRoutes(FakeNas& nas);
NasBugReportState& nasBugReports(FakeNas& nas);
// A copy under the lock.
std::vector<NasBugReportRecord> nasBugReportList(FakeNas& nas);

struct CloudBugReportPart {
  std::string contentType;
  std::string kind;  // X-Part-Kind
  std::string bytes;
  int puts = 0;
};

struct CloudBugReportRecord {
  std::string uid;
  nlohmann::ordered_json document;
  int documentPuts = 0;
  std::map<std::string, CloudBugReportPart> parts;
};

struct CloudBugReportState {
  std::mutex mutex;
  bool installed = false;
  std::map<std::string, CloudBugReportRecord> reports;
};

// Idempotent per cloud.
void installCloudBugReportRoutes(FakeCloud& cloud);
CloudBugReportState& cloudBugReports(FakeCloud& cloud);
std::optional<CloudBugReportRecord> cloudBugReport(FakeCloud& cloud, const std::string& id);

}  // namespace lk::fakes

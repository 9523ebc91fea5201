#pragma once

// The usage reports of the fake NAS, with the bearer check:
//   GET /api/v1/admin/reports/{storage|activity|system}?range=7d|30d|90d|1y
//       the report as JSON (PascalCase keys); with format=csv its CSV form
//       (RFC 4180, CRLF, the report's rows). A missing range is "30d"; any other
//       range or format is 400 VALIDATION_FAILED.
// Without a planted body the reports are made up from the NAS's users around "now",
// with 20 days of history, so the longer ranges show the earliest-sample notice.

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace lk::fakes {

class FakeNas;
struct NasState;

struct ReportsFakeState {
  std::mutex mutex;
  bool installed = false;
  // By kind ("storage", "activity", "system"): the JSON text answered for any range.
  std::map<std::string, std::string> bodies;
  // By kind: the CSV text answered instead of the one made from the report.
  std::map<std::string, std::string> csvBodies;
  // The made-up reports' "now"; none: the clock.
  std::optional<std::chrono::system_clock::time_point> now;
  // Every range asked, by kind, in order (format=csv ones too).
  std::map<std::string, std::vector<std::string>> ranges;
};

using CsvRows = std::vector<std::vector<std::string>>;

// The made-up report of that kind for a range, at `now`.
nlohmann::ordered_json madeUpReport(const NasState& state, const std::string& kind, const std::string& range,
                                    std::chrono::system_clock::time_point now);
// The rows of a report's CSV form (a report of another shape gives its known keys).
CsvRows reportCsvRows(const std::string& kind, const nlohmann::ordered_json& report);
// RFC 4180: fields with a comma, quote, CR or LF quoted, quotes doubled; CRLF lines.
std::string csvText(const CsvRows& rows);

// Idempotent per NAS.
void installReportsRoutes(FakeNas& nas);
ReportsFakeState& reportsFake(FakeNas& nas);
// The JSON text answered for that kind from now on.
void setReportBody(FakeNas& nas, const std::string& kind, std::string body);
// The JSON body answered now for that kind and range (planted or made up).
std::string reportBody(FakeNas& nas, const std::string& kind, const std::string& range);

}  // namespace lk::fakes

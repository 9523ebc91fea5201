/*
 * Builds storage, activity and system reports from fixed formulas and serves them as JSON or CSV
 * behind one authenticated route. A request is checked for kind, range and format, then reportBody
 * picks a planted body or has madeUpReport compute one. CSV is derived by parsing that same JSON
 * text, so both formats show the same figures unless a CSV body was planted. Planted bodies, the
 * optional fixed time and the log of requested ranges share one mutex, which is released before
 * the NAS state is read.
 */
#include "fakes/reports_routes.h"

#include <ctime>

#include "fakes/fake_nas.h"

namespace lk::fakes {

namespace {

using Clock = std::chrono::system_clock;
using Json = nlohmann::ordered_json;

// Caps the days that carry data: 90d and 1y still yield 20 days of points, although Since goes
// back the whole range.
constexpr int kHistoryDays = 20;

std::string isoUtc(Clock::time_point t) {
  const std::time_t secs = Clock::to_time_t(t);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

// An unknown range counts as 30 days here; the route refuses it earlier, but a direct call to
// madeUpReport does not.
int rangeDays(const std::string& range) {
  if (range == "7d") return 7;
  if (range == "90d") return 90;
  if (range == "1y") return 365;
  return 30;
}

bool knownRange(const std::string& range) { return range == "7d" || range == "30d" || range == "90d" || range == "1y"; }

bool knownKind(const std::string& kind) { return kind == "storage" || kind == "activity" || kind == "system"; }

// Floors to midnight UTC, so 10:00Z gives 00:00Z of the same day and the points do not shift with
// the time of the call.
Clock::time_point startOfDay(Clock::time_point t) {
  const auto days = std::chrono::floor<std::chrono::days>(t);
  return Clock::time_point(days);
}

// Renders one value as a CSV field: missing or null gives an empty field, integers print in full,
// and other numbers get two decimals, so 44.0 becomes "44.00".
std::string text(const Json& j, const char* key) {
  if (!j.is_object() || !j.contains(key) || j[key].is_null()) return {};
  const Json& v = j[key];
  if (v.is_string()) return v.get<std::string>();
  if (v.is_number_integer()) return std::to_string(v.get<int64_t>());
  if (v.is_number()) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2f", v.get<double>());
    return buf;
  }
  return v.dump();
}

// Returns a reference into j, so j must outlive its use; the static empty array lets callers loop
// over a missing or mistyped list without a check.
const Json& list(const Json& j, const char* key) {
  static const Json empty = Json::array();
  if (!j.is_object() || !j.contains(key) || !j[key].is_array()) return empty;
  return j[key];
}

Json storageReport(const NasState&, int days, Clock::time_point now) {
  const Clock::time_point since = now - std::chrono::hours(24 * days);
  // One day less than the count, because today is included: 7d starts six days back and covers
  // seven days.
  const Clock::time_point first = startOfDay(now) - std::chrono::hours(24 * (std::min(days, kHistoryDays) - 1));
  const std::vector<std::pair<std::string, int64_t>> scopes = {
      {"Photos", int64_t{180} << 30}, {"Documents", int64_t{12} << 30}, {"Backups", int64_t{64} << 30}};
  Json points = Json::array();
  int64_t total = 0;
  for (Clock::time_point day = first; day <= now; day += std::chrono::hours(24)) {
    const auto index = std::chrono::duration_cast<std::chrono::hours>(day - first).count() / 24;
    for (size_t s = 0; s < scopes.size(); ++s) {
      // The shift drops by two per scope, so daily growth is 256 MiB, 64 MiB and 16 MiB; Photos on
      // index 2 stands at 180 GiB plus 512 MiB.
      const int64_t bytes = scopes[s].second + index * (int64_t{1} << (28 - 2 * static_cast<int>(s)));
      Json p;
      p["TakenAt"] = isoUtc(day + std::chrono::hours(3));
      p["ScopeID"] = "scope-" + std::to_string(s + 1);
      p["ScopeLabel"] = scopes[s].first;
      p["TotalBytes"] = bytes;
      p["FileCount"] = 1000 * (s + 1) + index * 7;
      p["Deleted"] = false;
      points.push_back(std::move(p));
    }
  }
  // Sums the newest day only, whose points are the last three: for 7d, 18 to 20 of 21. The size
  // check keeps the unsigned subtraction from wrapping when there are too few points.
  for (size_t s = 0; s < scopes.size() && points.size() >= scopes.size(); ++s)
    total += points[points.size() - scopes.size() + s]["TotalBytes"].get<int64_t>();
  Json body;
  body["Since"] = isoUtc(since);
  body["Points"] = std::move(points);
  body["TotalBytes"] = total;
  body["TotalFileCount"] = 48213;
  body["DeltaBytes"] = int64_t{3} << 30;
  body["DeltaFileCount"] = 412;
  return body;
}

Json activityReport(const NasState& state, int days, Clock::time_point now) {
  const Clock::time_point since = now - std::chrono::hours(24 * days);
  const Clock::time_point first = startOfDay(now) - std::chrono::hours(24 * (std::min(days, kHistoryDays) - 1));
  Json daily = Json::array();
  int64_t uploads = 0, downloads = 0, deletes = 0;
  for (Clock::time_point day = first; day <= now; day += std::chrono::hours(24)) {
    const auto i = std::chrono::duration_cast<std::chrono::hours>(day - first).count() / 24;
    Json d;
    d["Date"] = isoUtc(day);
    // Modulo patterns vary the days yet repeat on every run: i = 4 gives 12 + 28 % 23 = 17
    // uploads, 20 + 44 % 31 = 33 downloads and 0 deletes, 50 in total.
    d["Uploads"] = 12 + (i * 7) % 23;
    d["Downloads"] = 20 + (i * 11) % 31;
    d["Deletes"] = (i * 3) % 6;
    d["Total"] = d["Uploads"].get<int64_t>() + d["Downloads"].get<int64_t>() + d["Deletes"].get<int64_t>();
    uploads += d["Uploads"].get<int64_t>();
    downloads += d["Downloads"].get<int64_t>();
    deletes += d["Deletes"].get<int64_t>();
    daily.push_back(std::move(d));
  }
  Json users = Json::array();
  int64_t count = 240;
  for (const NasUser& user : state.users) {
    Json u;
    u["UserID"] = user.id;
    u["DisplayName"] = user.displayName;
    u["Count"] = count;
    // Integer division truncates, giving 240, 144, 86, 51, so the list is in descending order
    // without a sort, following the order of state.users.
    count = count * 3 / 5;
    users.push_back(std::move(u));
  }
  Json body;
  body["Since"] = isoUtc(since);
  body["TopUsers"] = std::move(users);
  // Totals of the generated days only, so they agree with DailyCounts even when the range is
  // longer than the history.
  body["ActionCounts"] = Json{{"upload", uploads}, {"download", downloads}, {"delete", deletes}};
  body["DailyCounts"] = std::move(daily);
  return body;
}

Json systemReport(const NasState&, int days, Clock::time_point now) {
  const Clock::time_point since = now - std::chrono::hours(24 * days);
  // Must pick the same thresholds as the bucket label below: 7d has hourly points, 30d has four a
  // day, longer ranges have one.
  const int stepHours = days <= 7 ? 1 : days <= 30 ? 6 : 24;
  const char* bucket = days <= 7 ? "hour" : days <= 30 ? "6 hours" : "day";
  const Clock::time_point first = startOfDay(now) - std::chrono::hours(24 * (std::min(days, kHistoryDays) - 1));
  Json points = Json::array();
  // A double, so the memory figures are written as floating-point JSON and reach the CSV with two
  // decimals, as in "8589934592.00".
  const double memTotal = 8.0 * (1 << 30);
  int i = 0;
  for (Clock::time_point t = first; t <= now; t += std::chrono::hours(stepHours), ++i) {
    Json p;
    p["Bucket"] = isoUtc(t);
    // Stays between 44.0 and 53.9 degrees; i = 3 gives 111 % 100 = 11, hence 45.1.
    p["CPUTempC"] = 44.0 + (i * 37 % 100) / 10.0;
    p["MemUsedBytes"] = memTotal * (0.42 + (i * 13 % 20) / 100.0);
    p["MemTotalBytes"] = memTotal;
    // Grows with the point index from 0; hourly points over seven days keep i at 167 or less, so
    // the int product fits.
    p["NetRxBytes"] = 1'000'000 * i;
    p["NetTxBytes"] = 250'000 * i;
    points.push_back(std::move(p));
  }
  Json body;
  body["Since"] = isoUtc(since);
  body["Bucket"] = bucket;
  body["Points"] = std::move(points);
  return body;
}

}  // namespace

// Any kind other than storage or activity yields the system report; the route filters kinds with
// knownKind first.
Json madeUpReport(const NasState& state, const std::string& kind, const std::string& range, Clock::time_point now) {
  const int days = rangeDays(range);
  if (kind == "storage") return storageReport(state, days, now);
  if (kind == "activity") return activityReport(state, days, now);
  return systemReport(state, days, now);
}

// Expects the key names the report builders write. A report without the expected list still gives
// its header row.
CsvRows reportCsvRows(const std::string& kind, const Json& report) {
  CsvRows rows;
  if (kind == "storage") {
    rows.push_back({"TakenAt", "ScopeID", "ScopeLabel", "TotalBytes", "FileCount"});
    for (const Json& p : list(report, "Points"))
      rows.push_back(
          {text(p, "TakenAt"), text(p, "ScopeID"), text(p, "ScopeLabel"), text(p, "TotalBytes"), text(p, "FileCount")});
  } else if (kind == "activity") {
    rows.push_back({"Date", "Uploads", "Downloads", "Deletes", "Total"});
    for (const Json& d : list(report, "DailyCounts"))
      rows.push_back({text(d, "Date"), text(d, "Uploads"), text(d, "Downloads"), text(d, "Deletes"), text(d, "Total")});
    // An empty row becomes a bare line end in csvText, which separates the two tables.
    rows.push_back({});
    rows.push_back({"UserID", "DisplayName", "Count"});
    for (const Json& u : list(report, "TopUsers"))
      rows.push_back({text(u, "UserID"), text(u, "DisplayName"), text(u, "Count")});
  } else {
    rows.push_back({"Bucket", "CPUTempC", "MemUsedBytes", "MemTotalBytes", "NetRxBytes", "NetTxBytes"});
    for (const Json& p : list(report, "Points"))
      rows.push_back({text(p, "Bucket"), text(p, "CPUTempC"), text(p, "MemUsedBytes"), text(p, "MemTotalBytes"),
                      text(p, "NetRxBytes"), text(p, "NetTxBytes")});
  }
  return rows;
}

std::string csvText(const CsvRows& rows) {
  std::string out;
  for (const std::vector<std::string>& row : rows) {
    for (size_t i = 0; i < row.size(); ++i) {
      if (i > 0) out += ',';
      const std::string& field = row[i];
      // Only fields with a comma, quote or line break are quoted, and inner quotes are doubled:
      // a"b becomes "a""b".
      if (field.find_first_of(",\"\r\n") == std::string::npos) {
        out += field;
        continue;
      }
      out += '"';
      for (const char c : field) {
        if (c == '"') out += '"';
        out += c;
      }
      out += '"';
    }
    out += "\r\n";
  }
  return out;
}

ReportsFakeState& reportsFake(FakeNas& nas) { return nas.extension<ReportsFakeState>(); }

// The text is kept unparsed and answers for every range of that kind until it is replaced.
void setReportBody(FakeNas& nas, const std::string& kind, std::string body) {
  ReportsFakeState& st = reportsFake(nas);
  std::lock_guard lock(st.mutex);
  st.bodies[kind] = std::move(body);
}

// Copies what it needs under the lock and releases it before withState. The route handler closes
// its own lock scopes around this call, since st.mutex is taken in here.
std::string reportBody(FakeNas& nas, const std::string& kind, const std::string& range) {
  ReportsFakeState& st = reportsFake(nas);
  std::optional<std::string> planted;
  Clock::time_point now = Clock::now();
  {
    std::lock_guard lock(st.mutex);
    if (auto it = st.bodies.find(kind); it != st.bodies.end()) planted = it->second;
    if (st.now) now = *st.now;
  }
  if (planted) return *planted;
  return nas.withState([&](const NasState& s) { return madeUpReport(s, kind, range, now).dump(); });
}

void installReportsRoutes(FakeNas& nas) {
  ReportsFakeState& st = reportsFake(nas);
  {
    std::lock_guard lock(st.mutex);
    if (st.installed) return;
    st.installed = true;
  }
  nas.routeAuthed("GET", "/api/v1/admin/reports/{kind}", [&nas, &st](const HttpRequest& req, const std::string&) {
    const std::string kind = req.params.at("kind");
    if (!knownKind(kind)) return HttpResponse::apiError(404, "NOT_FOUND", "No such report");
    const std::string range = req.queryValue("range").value_or("30d");
    const std::optional<std::string> format = req.queryValue("format");
    {
      std::lock_guard lock(st.mutex);
      // Logged before the range and format checks, so refused requests show up too, with "30d"
      // where none was given; an unknown kind is not logged.
      st.ranges[kind].push_back(range);
    }
    if (!knownRange(range)) return HttpResponse::apiError(400, "VALIDATION_FAILED", "Unknown range: " + range);
    if (format && *format != "csv") return HttpResponse::apiError(400, "VALIDATION_FAILED", "Unknown format");
    const std::string body = reportBody(nas, kind, range);
    if (!format) return HttpResponse::text(200, body, "application/json");
    {
      std::lock_guard lock(st.mutex);
      // A planted CSV goes out as it stands and wins over the report body, even a planted one.
      if (auto it = st.csvBodies.find(kind); it != st.csvBodies.end())
        return HttpResponse::text(200, it->second, "text/csv; charset=utf-8");
    }
    // A planted body that is not JSON parses to a discarded value, so the CSV holds headers
    // without data rows instead of the handler throwing.
    const Json report = Json::parse(body, nullptr, false);
    return HttpResponse::text(200, csvText(reportCsvRows(kind, report)), "text/csv; charset=utf-8");
  });
}

}  // namespace lk::fakes

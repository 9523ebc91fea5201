/*
 * Takes in bug reports on the fake NAS and the fake cloud and keeps them for tests to inspect. The
 * NAS route receives one multipart form, which parseMultipartForm splits into parts, and stores it
 * as one record. The cloud route takes a JSON document first and then its parts in separate PUTs
 * under the same id. Each side has its own state and mutex, and nasBugReportList and
 * cloudBugReport return copies, so a test can read them while requests arrive.
 */
#include "fakes/bugreport_routes.h"

#include <algorithm>
#include <cctype>

#include "fakes/fake_cloud.h"
#include "fakes/fake_nas.h"

namespace lk::fakes {

namespace {

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

std::string trim(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  const size_t last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

// The value of `name=` in a header's parameters (quoted or not); none when absent.
std::optional<std::string> headerParameter(const std::string& header, const std::string& name) {
  size_t at = 0;
  // The search starts at the first ';', so the leading media type or disposition is not taken for
  // a parameter. Keys are lowercased before the comparison, so name must be passed in lower case.
  while ((at = header.find(';', at)) != std::string::npos) {
    ++at;
    const size_t eq = header.find('=', at);
    if (eq == std::string::npos) return std::nullopt;
    const std::string key = lower(trim(header.substr(at, eq - at)));
    size_t valueStart = eq + 1;
    std::string value;
    if (valueStart < header.size() && header[valueStart] == '"') {
      // A quoted value runs to the closing quote, so the ';' in filename="a;b.txt" does not split
      // it. A quote that is not closed ends the search with no value.
      const size_t close = header.find('"', valueStart + 1);
      if (close == std::string::npos) return std::nullopt;
      value = header.substr(valueStart + 1, close - valueStart - 1);
      at = close + 1;
    } else {
      const size_t end = header.find(';', valueStart);
      value = trim(header.substr(valueStart, end == std::string::npos ? std::string::npos : end - valueStart));
      at = end == std::string::npos ? header.size() : end;
    }
    if (key == name) return value;
  }
  return std::nullopt;
}

// Only the stored key is lowercased, so name must already be in lower case. A missing header and
// an empty one both give an empty string.
std::string headerOf(const HeaderList& headers, const std::string& name) {
  for (const auto& [key, value] : headers)
    if (lower(key) == name) return value;
  return {};
}

}  // namespace

std::optional<std::vector<FormPart>> parseMultipartForm(const std::string& contentType, const std::string& body) {
  if (lower(trim(contentType.substr(0, contentType.find(';')))) != "multipart/form-data") return std::nullopt;
  const std::optional<std::string> boundary = headerParameter(contentType, "boundary");
  if (!boundary || boundary->empty()) return std::nullopt;
  const std::string delimiter = "--" + *boundary;
  // The form has to start with the delimiter itself; text before it is refused.
  if (body.compare(0, delimiter.size(), delimiter) != 0) return std::nullopt;
  std::vector<FormPart> parts;
  size_t at = delimiter.size();
  // At the top of each round, at is just past a delimiter: "--" ends the form and a line break
  // opens a part. Anything else, including a body that stops here, makes the whole form invalid,
  // so no partial list is returned.
  for (;;) {
    if (body.compare(at, 2, "--") == 0) return parts;  // the closing delimiter
    if (body.compare(at, 2, "\r\n") != 0) return std::nullopt;
    at += 2;
    const size_t headEnd = body.find("\r\n\r\n", at);
    if (headEnd == std::string::npos) return std::nullopt;
    FormPart part;
    size_t line = at;
    while (line < headEnd) {
      size_t lineEnd = body.find("\r\n", line);
      // The last header line ends where the blank line begins, so lineEnd is capped at headEnd to
      // keep the content out of the headers.
      if (lineEnd == std::string::npos || lineEnd > headEnd) lineEnd = headEnd;
      const std::string header = body.substr(line, lineEnd - line);
      const size_t colon = header.find(':');
      if (colon == std::string::npos) return std::nullopt;
      part.headers.emplace_back(trim(header.substr(0, colon)), trim(header.substr(colon + 1)));
      line = lineEnd + 2;
    }
    const std::string disposition = headerOf(part.headers, "content-disposition");
    // rfind with position 0 tests whether the text starts with "form-data".
    if (lower(disposition).rfind("form-data", 0) != 0) return std::nullopt;
    const std::optional<std::string> name = headerParameter(disposition, "name");
    if (!name) return std::nullopt;
    part.name = *name;
    // Stays unset for a plain field, which differs from an empty file name; the NAS route relies
    // on this to tell the report from an attachment.
    part.fileName = headerParameter(disposition, "filename");
    part.contentType = headerOf(part.headers, "content-type");
    const size_t contentStart = headEnd + 4;
    // The line break before the delimiter belongs to the delimiter. "abc\r\n" followed by the
    // delimiter gives the content "abc", and only a second line break would be part of the
    // content.
    const size_t next = body.find("\r\n" + delimiter, contentStart);
    if (next == std::string::npos) return std::nullopt;
    part.content = body.substr(contentStart, next - contentStart);
    parts.push_back(std::move(part));
    at = next + 2 + delimiter.size();
  }
}

// Returns the first part of that name, as a pointer into this record that is valid only while its
// parts stay unchanged.
const FormPart* NasBugReportRecord::part(const std::string& name) const {
  for (const FormPart& p : parts)
    if (p.name == name) return &p;
  return nullptr;
}

NasBugReportState& nasBugReports(FakeNas& nas) { return nas.extension<NasBugReportState>(); }

std::vector<NasBugReportRecord> nasBugReportList(FakeNas& nas) {
  NasBugReportState& st = nasBugReports(nas);
  std::lock_guard lock(st.mutex);
  return st.reports;
}

void installBugReportRoutes(FakeNas& nas) {
  NasBugReportState& st = nasBugReports(nas);
  {
    std::lock_guard lock(st.mutex);
    if (st.installed) return;
    st.installed = true;
  }
  nas.routeAuthed("POST", "/api/v1/bugreports", [&nas, &st](const HttpRequest& req, const std::string& userId) {
    const std::string contentType = req.header("Content-Type");
    std::optional<std::vector<FormPart>> parts = parseMultipartForm(contentType, req.body);
    if (!parts) return HttpResponse::apiError(400, "VALIDATION_INVALID_FORM", "not a multipart form");
    NasBugReportRecord record;
    // Only a part named "report" without a file name counts, and the last of several wins. The
    // parser is told not to throw: malformed JSON becomes a discarded value, which then fails the
    // object check and gives 400.
    for (const FormPart& part : *parts) {
      if (part.name != "report" || part.fileName) continue;
      record.report = nlohmann::ordered_json::parse(part.content, nullptr, false);
    }
    if (!record.report.is_object()) return HttpResponse::apiError(400, "VALIDATION_INVALID_FORM", "no report");
    record.parts = std::move(*parts);
    record.userId = userId;
    record.contentType = contentType;
    record.body = req.body;
    // The time comes from the NAS's own clock, so it agrees with what the test sees there.
    record.createdAt = isoTimestamp(std::chrono::system_clock::time_point(std::chrono::seconds(nas.now())));
    // Parsing is done before the lock is taken. Drawing the number and appending happen under one
    // lock, so the list order matches the id order.
    std::lock_guard lock(st.mutex);
    record.id = "br-" + std::to_string(st.next++);
    // Copied first because the record is moved away on the next line.
    const std::string id = record.id;
    st.reports.push_back(std::move(record));
    return HttpResponse::json(201, nlohmann::json{{"id", id}});
  });
}

CloudBugReportState& cloudBugReports(FakeCloud& cloud) { return cloud.extension<CloudBugReportState>(); }

std::optional<CloudBugReportRecord> cloudBugReport(FakeCloud& cloud, const std::string& id) {
  CloudBugReportState& st = cloudBugReports(cloud);
  std::lock_guard lock(st.mutex);
  const auto found = st.reports.find(id);
  if (found == st.reports.end()) return std::nullopt;
  return found->second;
}

void installCloudBugReportRoutes(FakeCloud& cloud) {
  CloudBugReportState& st = cloudBugReports(cloud);
  {
    std::lock_guard lock(st.mutex);
    if (st.installed) return;
    st.installed = true;
  }
  cloud.routeAuthed("PUT", "/v1/bug-reports/{id}", [&st](const HttpRequest& req, const std::string& uid) {
    nlohmann::ordered_json document = nlohmann::ordered_json::parse(req.body, nullptr, false);
    const std::string& id = req.params.at("id");
    // The id in the document must be a string equal to the one in the path; the number 5 does not
    // match "5".
    if (!document.is_object() || !document.contains("id") || document["id"] != id)
      return HttpResponse::json(400, nlohmann::json{{"code", "INVALID_ARGUMENT"}, {"message", "bad document"}});
    std::lock_guard lock(st.mutex);
    // The first PUT creates the record. A repeated one replaces the document and the uid but keeps
    // the parts already stored, and two PUTs leave documentPuts two higher, so tests can detect
    // resends.
    CloudBugReportRecord& record = st.reports[id];
    record.uid = uid;
    record.document = std::move(document);
    ++record.documentPuts;
    return HttpResponse::json(200, nlohmann::json::object());
  });
  cloud.routeAuthed("PUT", "/v1/bug-reports/{id}/parts/{part}", [&st](const HttpRequest& req, const std::string&) {
    std::lock_guard lock(st.mutex);
    const auto found = st.reports.find(req.params.at("id"));
    // The document goes first: a part of an unknown report is refused.
    if (found == st.reports.end())
      return HttpResponse::json(404, nlohmann::json{{"code", "NOT_FOUND"}, {"message", "no such report"}});
    // Sending the same part again overwrites its content instead of adding a second one, and puts
    // counts the uploads.
    CloudBugReportPart& part = found->second.parts[req.params.at("part")];
    part.contentType = req.header("Content-Type");
    part.kind = req.header("X-Part-Kind");
    part.bytes = req.body;
    ++part.puts;
    return HttpResponse::json(200, nlohmann::json::object());
  });
}

}  // namespace lk::fakes

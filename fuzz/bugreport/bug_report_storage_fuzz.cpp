// A stored report as the outbox keeps it in report.json, as a crash, a full disk or
// another version may have left it. It reads or fails with the reader's own errors;
// a report that reads is written back and read again to an equal report, and its
// storage text no longer changes from there.
#include <cstdlib>

#include "core/bugreport/bug_report.h"
#include "core/bugreport/log_json.h"
#include "core/utils/json/json_read.h"
#include "support/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  lk::fuzz::ensureCoreApplication();
  const QByteArray bytes = lk::fuzz::bytesOf(data, size);
  const QList<lk::Attachment> attachments = {
      lk::Attachment{lk::AttachmentKind::screenshot, QStringLiteral("image/png"), QStringLiteral("s.png"), "png"}};
  std::optional<lk::BugReport> report;
  try {
    report.emplace(lk::BugReport::fromStorageJson(bytes, attachments));
  } catch (const lk::BugReportSchemaTooNewException&) {
    return 0;
  } catch (const lk::JsonFormatError&) {
    return 0;
  } catch (const lk::LogFormatError&) {
    return 0;
  }
  const QByteArray written = report->toStorageJson().toText();
  const lk::BugReport again = lk::BugReport::fromStorageJson(written, attachments);
  if (!(again == *report)) std::abort();
  if (again.toStorageJson().toText() != written) std::abort();
  return 0;
}

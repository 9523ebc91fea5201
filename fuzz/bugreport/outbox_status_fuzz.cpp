// A report's status.json in the outbox, as a crash or another version may have left
// it. It reads or fails with JsonFormatError, and so does each sink entry; what reads
// is written back to a text that reads to the same status and entries, and writing
// that again changes nothing.
#include <cstdlib>

#include "core/bugreport/outbox_status.h"
#include "core/utils/json/json_read.h"
#include "support/fuzz_support.h"

namespace {

std::optional<lk::SinkEntry> entryOf(const lk::OutboxStatus& status, const QString& id, bool& failed) {
  try {
    return status.entry(id);
  } catch (const lk::JsonFormatError&) {
    failed = true;
    return std::nullopt;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  lk::fuzz::ensureCoreApplication();
  const QByteArray bytes = lk::fuzz::bytesOf(data, size);
  std::optional<lk::OutboxStatus> status;
  try {
    status.emplace(lk::OutboxStatus::parse(bytes));
  } catch (const lk::JsonFormatError&) {
    return 0;
  }
  const QByteArray written = status->toJson();
  const lk::OutboxStatus again = lk::OutboxStatus::parse(written);
  if (again.toJson() != written || again.sinkIds() != status->sinkIds()) std::abort();
  lk::OutboxStatus rewritten = again;
  for (const QString& id : status->sinkIds()) {
    bool failedBefore = false, failedAfter = false;
    const std::optional<lk::SinkEntry> before = entryOf(*status, id, failedBefore);
    const std::optional<lk::SinkEntry> after = entryOf(again, id, failedAfter);
    if (failedBefore != failedAfter || before != after) std::abort();
    if (!before) continue;
    // An entry written the outbox's way reads back equal.
    rewritten.setEntry(id, *before);
    if (lk::SinkEntry::fromJson(before->toJson().toText()) != *before) std::abort();
    if (entryOf(lk::OutboxStatus::parse(rewritten.toJson()), id, failedAfter) != before) std::abort();
  }
  bool failedBefore = false, failedAfter = false;
  std::optional<QDateTime> before, after;
  try {
    before = status->enqueuedAt();
  } catch (const lk::JsonFormatError&) {
    failedBefore = true;
  }
  try {
    after = again.enqueuedAt();
  } catch (const lk::JsonFormatError&) {
    failedAfter = true;
  }
  if (failedBefore != failedAfter || before != after) std::abort();
  return 0;
}

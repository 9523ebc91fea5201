// One log line, read from its JSON. What reads is masked already: written and read
// again it stays the same (masking a masked message changes nothing).
#include <cstdlib>

#include "core/bugreport/log_entry.h"
#include "core/bugreport/log_json.h"
#include "core/utils/json/json_read.h"
#include "support/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace lk;
  const auto json = json_read::parseObject(lk::fuzz::bytesOf(data, size));
  if (!json) return 0;
  std::optional<LogEntry> read;
  try {
    read = LogEntry::fromJson(*json);
  } catch (const LogFormatError&) {
    return 0;
  }
  const auto written = json_read::parseObject(read->toJson().toUtf8());
  if (!written) std::abort();
  try {
    if (LogEntry::fromJson(*written) != *read) std::abort();
  } catch (const LogFormatError&) {
    std::abort();
  }
  return 0;
}

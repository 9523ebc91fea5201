// The NAS file API's records and listings: one decoded object handed to each of the
// five readers (and the capabilities block). A record that reads has an id.
#include <QDateTime>

#include <cstdlib>

#include "core/files/file_entry.h"
#include "support/json_input.h"

namespace {

using lk::fuzz::kReadAt;
using lk::fuzz::tryRead;

using namespace lk;

void touch(const FileEntry& entry) {
  (void)entry.cacheRevision();
  (void)entry.updatedDate();
  (void)entry.updatedMicros();
  (void)entry.thumbReady();
  (void)entry.encrypted();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto json = json_read::parseObject(lk::fuzz::bytesOf(data, size));
  if (!json) return 0;
  tryRead([&] {
    const FileEntry entry = FileEntry::fromJson(*json, kReadAt);
    touch(entry);
    if (entry.id.isEmpty()) std::abort();  // a record without an id does not read
  });
  tryRead([&] {
    const FileListPage page = FileListPage::fromJson(*json, kReadAt);
    for (const FileEntry& entry : page.files) touch(entry);
  });
  tryRead([&] {
    const DriveBrowse browse = DriveBrowse::fromJson(*json, kReadAt);
    touch(browse.root);
    for (const FileEntry& entry : browse.files) touch(entry);
  });
  tryRead([&] { (void)FileVersion::fromJson(*json, kReadAt); });
  tryRead([&] { (void)FileVersion::listFromJson(*json, kReadAt); });
  tryRead([&] { (void)FileCapabilities::fromJson(json_read::object(*json, QStringLiteral("capabilities"))); });
  return 0;
}

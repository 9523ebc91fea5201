// The backup checksum ledger's file as an earlier run (or a crash mid-write) left it.
// It reads as the entries of one JSON object of strings in the file's order, or as
// nothing; what it reads is written back and reads again the same.
#include <QSet>

#include <cstdlib>

#include "features/phone_backup/backup_checksum_ledger.h"
#include "support/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray text = lk::fuzz::bytesOf(data, size);
  const std::optional<lk::ledger_file::Entries> entries = lk::ledger_file::parse(text);
  if (!entries) return 0;
  QSet<QString> keys;
  for (const auto& entry : *entries) keys.insert(entry.first);
  if (keys.size() != entries->size()) std::abort();  // each key once
  const QByteArray written = lk::ledger_file::encode(*entries);
  const std::optional<lk::ledger_file::Entries> again = lk::ledger_file::parse(written);
  if (!again || *again != *entries) std::abort();
  if (lk::ledger_file::encode(*again) != written) std::abort();
  return 0;
}
